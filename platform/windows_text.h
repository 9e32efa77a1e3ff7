#pragma once

// Names meet the wide Windows API as UTF-8, which carries every name Windows
// can hold; texts as an 8-bit Windows program's strings do, through the ANSI
// code page.

#include <optional>
#include <string>

namespace tolva {

// text in UTF-16, or nothing when it does not convert to the ANSI code page
// and back to the same bytes.
std::optional<std::wstring> WidenAnsi(const std::string& text);

// wide in the ANSI code page, with "?" for a character the code page lacks.
std::string NarrowAnsi(const std::wstring& wide);

// A name in UTF-16, or nothing when it is no valid UTF-8.
std::optional<std::wstring> WidenUtf8(const std::string& name);

// A name as UTF-8. A lone surrogate, which no UTF-8 carries, becomes U+FFFD,
// so the result names no other file: using it fails and names it.
std::string NarrowUtf8(const std::wstring& wide);

// The system's text for a Win32 or Windows Sockets error code.
std::string WindowsErrorText(unsigned long code);

}  // namespace tolva
