#include "platform/windows_text.h"

#include "platform/windows_api.h"

namespace tolva {

std::optional<std::wstring> WidenAnsi(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  int wide_length = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wide_length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wide_length);
  // A code page may map several bytes to one character; only a name that
  // comes back as the same bytes names exactly the file the caller means.
  BOOL substituted = FALSE;
  int back_length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, nullptr, 0,
                                          nullptr, &substituted);
  if (substituted || back_length != length) return std::nullopt;
  std::string back(static_cast<size_t>(back_length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, back.data(), back_length,
                        nullptr, nullptr);
  if (back != text) return std::nullopt;
  return wide;
}

std::string NarrowAnsi(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int wide_length = static_cast<int>(wide.size());
  int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, nullptr, 0, "?",
                                     nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, text.data(), length, "?",
                        nullptr);
  return text;
}

std::string WindowsErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide(buffer != nullptr ? buffer : L"", length);
  ::LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
  if (wide.empty()) return "System error " + std::to_string(code);
  return NarrowAnsi(wide);
}

}  // namespace tolva
