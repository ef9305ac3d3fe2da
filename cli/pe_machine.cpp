#include "cli/pe_machine.h"

#include "base/unique_resource.h"

WORD PeMachineOf(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return 0;
    auto readAt = [&](LONG offset, void* into, DWORD size) {
        DWORD read = 0;
        return ::SetFilePointer(file.Get(), offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
               ::ReadFile(file.Get(), into, size, &read, nullptr) && read == size;
    };
    IMAGE_DOS_HEADER dos{};
    if (!readAt(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return 0;
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    if (!readAt(dos.e_lfanew, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE) return 0;
    if (!readAt(dos.e_lfanew + static_cast<LONG>(sizeof signature), &header, sizeof header)) return 0;
    return header.Machine;
}

WORD OwnMachine() { return sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386; }

namespace {

struct Machine {
    WORD machine;
    const wchar_t* name;
    const wchar_t* folder;  // of the SDK's builds
};

const Machine kMachines[] = {
    {IMAGE_FILE_MACHINE_I386, L"32-bit (x86)", L"x86"},
    {IMAGE_FILE_MACHINE_AMD64, L"64-bit (x64)", L"x64"},
    {IMAGE_FILE_MACHINE_ARM64, L"ARM64", L""},
};

const Machine* Find(WORD machine) {
    for (const Machine& row : kMachines) {
        if (row.machine == machine) return &row;
    }
    return nullptr;
}

}  // namespace

std::wstring MachineName(WORD machine) {
    const Machine* row = Find(machine);
    return row ? row->name : L"machine " + std::to_wstring(machine);
}

std::wstring ArchFolder(WORD machine) {
    const Machine* row = Find(machine);
    return row ? row->folder : L"";
}
