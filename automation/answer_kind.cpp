#include "automation/answer_kind.h"

namespace {

// The fields of a STATUS answer.
const wchar_t* const kStatusFields[] = {L"KovaStatusConnected", L"KovaConnectedAdapterId", L"KovaAppMinimized",
                                        L"KovaMessageVersion",  L"KovaClientConnected",    L"KovaDefaultAdapterId"};

// The kind whose answers alone carry `key`; kPlain for a key that no kind owns.
AnswerKind OwnerOf(const std::wstring& key) {
    for (const wchar_t* field : kStatusFields) {
        if (key == field) return AnswerKind::kStatus;
    }
    if (key == L"AdapterIds") return AnswerKind::kAdapterList;
    if (key == L"Value") return AnswerKind::kAdapterInfo;
    return AnswerKind::kPlain;
}

}  // namespace

AnswerKind AnswerKindOf(MessageType type) {
    switch (type) {
    case MT_STATUS: return AnswerKind::kStatus;
    case MT_GET_ADAPTER_LIST: return AnswerKind::kAdapterList;
    case MT_GET_ADAPTER_INFO: return AnswerKind::kAdapterInfo;
    default: return AnswerKind::kPlain;
    }
}

bool CanAnswer(AnswerKind kind, const AutomationMessage& response) {
    if (kind == AnswerKind::kAny) return true;
    for (const auto& field : response.Fields()) {
        const AnswerKind owner = OwnerOf(field.first);
        if (owner != AnswerKind::kPlain && owner != kind) return false;
    }
    return true;
}
