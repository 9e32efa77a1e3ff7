#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers of the test server. They are written apart from the
// client's own so that the server checks the client instead of agreeing with it.
namespace tolva::testserver {

// Removes bytes of code 32 or less at both ends.
std::string TrimControl(std::string_view text);

// Splits at CR LF, lone CR and lone LF; a final break adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view text);

// A plain decimal number: digits only, no sign, no blanks, at most 9 digits.
std::optional<int32_t> ParseDecimal(std::string_view text);

// The last n bytes of text, or all of it when it is shorter.
std::string LastChars(std::string_view text, size_t n);

// A-Z become a-z, every other byte stays: names and keywords of the protocol
// compare without regard to case, whatever the locale.
std::string AsciiLower(std::string_view text);

// Decodes each %XX (either case of hex digits) to its byte. A '%' that is not
// followed by two hex digits stays as it is.
std::string DecodePercentEscapes(std::string_view text);

// CR, LF and NUL would end a line of a response text early; they become blanks.
std::string OneLine(std::string_view text);

// Writes content to path through a temporary file and a rename, so a reader
// sees either the old or the new content. Throws std::runtime_error.
void WriteFileAtomically(const std::string& path, std::string_view content);

// The whole file; std::nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace tolva::testserver
