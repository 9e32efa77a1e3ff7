#include "platform/event_log.h"

#include "platform/windows_api.h"

#include "platform/windows_text.h"

namespace tolva {

namespace {

WORD EventType(SystemEvent event) {
  switch (event) {
    case SystemEvent::kRunFailed:
      return EVENTLOG_ERROR_TYPE;
    case SystemEvent::kStartRefused:
    case SystemEvent::kLogHeld:
      return EVENTLOG_WARNING_TYPE;
    case SystemEvent::kRunSucceeded:
      break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

// The source's message file is EventCreate.exe, whose messages show their
// one string as it is, for every id from 1 to 1000.
void ReportSystemEvent(SystemEvent event, const std::string& text) {
  HANDLE source = ::RegisterEventSourceW(nullptr, L"TolvaClient");
  if (source == nullptr) return;
  std::wstring wide = WidenAnsi(text).value_or(L"");
  if (wide.empty()) wide = std::wstring(text.begin(), text.end());
  const wchar_t* strings[] = {wide.c_str()};
  ::ReportEventW(source, EventType(event), 0, static_cast<DWORD>(event), nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(source);
}

}  // namespace tolva
