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

// content without the UTF-8 byte-order mark that editors may write at the
// start of a file.
std::string_view WithoutByteOrderMark(std::string_view content);

// A file of names and texts (a settings file, the catalogue, the journal) as
// names are held: a UTF-8 byte-order mark at its start is skipped (editors
// write one). On Windows content that
// is valid UTF-8 and holds a byte above 127 is taken as UTF-8, any other is
// converted from the ANSI code page.
std::string DecodeTextFile(std::string_view content);

// A text held as names are, as a text: on Windows in the ANSI code page,
// with "?" for a character it lacks; elsewhere unchanged.
std::string NarrowText(std::string_view text);

// A path or file name as a text for the log, a message or a post: narrowed,
// and on Windows with "\" between its parts, as Windows users write them.
std::string PathText(std::string_view path);

}  // namespace tolva
