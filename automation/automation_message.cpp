#include "automation/automation_message.h"

AutomationMessage::AutomationMessage(MessageType type) : m_bValid(true), m_nType(type) {}
AutomationMessage::AutomationMessage(const std::wstring& text) : m_bValid(false), m_nType(MT_UNKNOWN) { Parse(text); }
void AutomationMessage::SetField(const std::wstring&, const std::wstring&) {}
std::wstring AutomationMessage::GetField(const std::wstring&) const { return {}; }
std::wstring AutomationMessage::Serialize() const { return {}; }
void AutomationMessage::Parse(const std::wstring&) {}
bool AutomationMessage::ParseResponse(const std::wstring&) { return false; }
bool AutomationMessage::ParseNotification(const std::wstring&) { return false; }
