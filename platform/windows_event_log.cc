/*
 * Reports one text as a single insertion string, opening and closing the event source within the
 * call.
 */
#include "platform/windows_event_log.h"

#include "platform/windows_api.h"

#include "platform/windows_text.h"

namespace tolva {

void ReportToEventLog(const std::string& text) {
  HANDLE source = ::RegisterEventSourceW(nullptr, L"TolvaClient");
  if (source == nullptr) return;
  std::wstring wide = WidenAnsi(text).value_or(L"");
  // Text that fails the code page round trip is widened byte by byte instead.
  if (wide.empty()) wide = std::wstring(text.begin(), text.end());
  const wchar_t* strings[] = {wide.c_str()};
  constexpr DWORD kRunFailedEvent = 1;
  ::ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kRunFailedEvent, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(source);
}

}  // namespace tolva
