#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// A value of a JSON document as the client writes them (its status file):
// numbers are whole and fit 64 bits; strings are UTF-8.
struct JsonValue {
  enum class Kind { kNull, kBool, kInteger, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;
  // kArray: the values; kObject: the members' values, in the document's
  // order, each named by the same place of names.
  std::vector<JsonValue> items;
  std::vector<std::string> names;

  // The first member of that name of an object; nullptr for none, or when
  // this is no object.
  const JsonValue* Member(std::string_view name) const;
};

// The one value that text holds, with nothing but white space around it;
// nullopt for anything else: a document cut short, bytes that are no JSON,
// a number with a fraction or out of range, nesting deeper than a status
// document needs. Never raises for any input.
std::optional<JsonValue> ParseJson(std::string_view text);

}  // namespace tolva
