#pragma once

// Names of files and directories are held as the system gives them, so that
// every entry it lists can be opened, renamed or passed over: bytes on POSIX
// systems, UTF-8 on Windows (whose names are UTF-16). Texts (the catalogue,
// the log, the posts and every message) are 8-bit: bytes on POSIX systems,
// the ANSI code page on Windows.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva {

// The length of the valid UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) that starts at text[at]; 0 for none.
size_t Utf8SequenceAt(std::string_view text, size_t at);

// Appends the character c (at most U+10FFFF, not a surrogate) to out as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// content without the UTF-8 byte-order mark that editors may write at the
// start of a file.
std::string_view WithoutByteOrderMark(std::string_view content);

// A file of names and texts (a settings file, the catalogue, the journal) as
// names are held. UTF-16 LE or BE after its byte-order mark (Notepad's
// "Unicode", PowerShell's Out-File) becomes UTF-8, a character it cannot
// carry U+FFFD. Else a UTF-8 byte-order mark at its start is skipped (editors
// write one) and DecodeEightBitText takes the rest.
std::string DecodeTextFile(std::string_view content);

// Why DecodeTextFile cannot take content as a text file, naming the encoding
// it is in ("It is in UTF-16 without a byte-order mark ..."); empty for
// content it takes: UTF-8, UTF-16 with its byte-order mark, and 8-bit text
// (EightBitTextProblem) without a NUL byte.
std::string TextFileProblem(std::string_view content);

// The platform's part. 8-bit content without a byte-order mark: on POSIX
// systems the bytes as they are; on Windows content that is valid UTF-8 is
// taken as UTF-8, any other is converted from the ANSI code page.
std::string DecodeEightBitText(std::string_view content);
// Why DecodeEightBitText cannot take content; empty when it can (on POSIX
// systems always; on Windows unless it is neither UTF-8 nor text in the ANSI
// code page).
std::string EightBitTextProblem(std::string_view content);

// A text held as names are, as a text: on Windows in the ANSI code page,
// with "?" for a character it lacks; elsewhere unchanged.
std::string NarrowText(std::string_view text);

// A path or file name as a text for the log, a message or a post: narrowed,
// and on Windows with "\" between its parts, as Windows users write them.
std::string PathText(std::string_view path);

}  // namespace tolva
