// POSIX names and texts are the same bytes: 8-bit content is taken as it is.
#include "platform/text_encoding.h"

namespace tolva {

std::string DecodeEightBitText(std::string_view content) { return std::string(content); }

std::string EightBitTextProblem(std::string_view) { return std::string(); }

std::string NarrowText(std::string_view text) { return std::string(text); }

std::string PathText(std::string_view path) { return std::string(path); }

}  // namespace tolva
