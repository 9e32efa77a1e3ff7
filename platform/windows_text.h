#pragma once

// The client's 8-bit names and texts meet the wide Windows API through the
// ANSI code page, as an 8-bit Windows program's strings do.

#include <optional>
#include <string>

namespace tolva {

// text in UTF-16, or nothing when it does not convert to the ANSI code page
// and back to the same bytes.
std::optional<std::wstring> WidenAnsi(const std::string& text);

// wide in the ANSI code page. A character the code page lacks becomes "?",
// which no Windows file name can contain, so the result never names a
// different file: using it fails with a message that shows where it differs.
std::string NarrowAnsi(const std::wstring& wide);

// The system's text for a Win32 or Windows Sockets error code.
std::string WindowsErrorText(unsigned long code);

}  // namespace tolva
