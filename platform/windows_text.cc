/*
 * Converts 8-bit strings to and from the UTF-16 of the wide Windows API, by way of the ANSI code
 * page or UTF-8. Each conversion calls the Windows function twice: first without a buffer to learn
 * the length, then to fill a string of exactly that size. WidenAnsi and WidenUtf8 return nullopt
 * for bytes they cannot carry over faithfully, while the narrowing functions put a substitute
 * character in place. File content, paths and system error texts are decoded on top of these, and
 * no state is kept between calls.
 */
#include "platform/windows_text.h"

#include "platform/text_encoding.h"
#include "platform/windows_api.h"

namespace tolva {

std::optional<std::wstring> WidenAnsi(const std::string& text) {
  // MultiByteToWideChar fails on a length of 0, so without this return an empty text would look
  // like one that cannot be converted.
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  int wide_length = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wide_length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wide_length);
  // A code page may map several bytes to one character; only a name that
  // comes back as the same bytes names exactly the file the caller means.
  BOOL substituted = FALSE;
  // WC_NO_BEST_FIT_CHARS keeps a look-alike character from standing in unnoticed; a character
  // without an exact match sets substituted instead.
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

namespace {

std::wstring Widen(unsigned code_page, DWORD flags, std::string_view text) {
  const int length = static_cast<int>(text.size());
  int wide_length = ::MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
  // Empty means failure as well as empty text, so a caller that needs the difference must rule out
  // empty text itself.
  if (wide_length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(code_page, flags, text.data(), length, wide.data(), wide_length);
  return wide;
}

// Moves on by whole sequences, ASCII bytes by one. Empty text counts as UTF-8, so WidenUtf8 gives
// an empty name back as an empty string, not as nullopt.
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (size_t length = Utf8SequenceAt(text, i)) {
      i += length;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::wstring> WidenUtf8(const std::string& name) {
  if (!IsUtf8(name)) return std::nullopt;
  return Widen(CP_UTF8, 0, name);
}

std::string NarrowUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int wide_length = static_cast<int>(wide.size());
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, text.data(), length, nullptr, nullptr);
  return text;
}

// Notepad saves UTF-8 (with or without a byte-order mark) or the ANSI code
// page; text in the code page is practically never valid UTF-8 as well.
std::string DecodeEightBitText(std::string_view content) {
  if (IsUtf8(content)) return std::string(content);
  // With flags of 0 an undefined byte does not stop the conversion; the strict check is the one in
  // EightBitTextProblem.
  return NarrowUtf8(Widen(CP_ACP, 0, content));
}

// A byte that the code page leaves undefined (0x81 in 1252, a lone lead
// byte in a double-byte code page) says that the file is in neither.
std::string EightBitTextProblem(std::string_view content) {
  if (content.empty() || IsUtf8(content)) return std::string();
  if (!Widen(CP_ACP, MB_ERR_INVALID_CHARS, content).empty()) return std::string();
  return "It is neither UTF-8, UTF-16 with a byte-order mark, nor text in the ANSI code page (" +
         std::to_string(::GetACP()) + "); save it as UTF-8 or as UTF-16 with a byte-order mark.";
}

// Text that is no valid UTF-8 is returned unchanged, as if it were in the code page already.
std::string NarrowText(std::string_view text) {
  std::optional<std::wstring> wide = WidenUtf8(std::string(text));
  return wide ? NarrowAnsi(*wide) : std::string(text);
}

std::string PathText(std::string_view path) {
  std::string text = NarrowText(path);
  for (char& c : text) {
    // No double-byte ANSI code page uses 0x2F as a trail byte, so replacing byte by byte splits no
    // character.
    if (c == '/') c = '\\';
  }
  return text;
}

std::string WindowsErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text and stores its address
  // through the cast pointer; LocalFree must release it. On failure length is 0 and the number of
  // the code is reported instead.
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
