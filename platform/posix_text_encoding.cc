// POSIX names and texts are the same bytes: only the byte-order mark that an
// editor may put before a file's first line is dropped.
#include "platform/text_encoding.h"

namespace tolva {

std::string DecodeTextFile(std::string_view content) { return std::string(WithoutByteOrderMark(content)); }

std::string NarrowText(std::string_view text) { return std::string(text); }

std::string PathText(std::string_view path) { return std::string(path); }

}  // namespace tolva
