#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// A field value as it goes into a form body: ASCII letters, digits and
// "-" "." "_" "~" stay as they are; every other byte, space, "&", "=", "+"
// and "%" included, becomes "%" and its two hexadecimal digits in upper case.
std::string EncodeFormValue(std::string_view value);

// The size of a form body, counted field by field as FormBodyWriter writes it.
class FormBodySize {
 public:
  void Add(std::string_view head, std::string_view value);
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
  bool first_ = true;
};

// Writes a form body field by field into one buffer: each field as its head
// (its name and "="), sent as it stands, and its value encoded; fields
// joined by "&".
class FormBodyWriter {
 public:
  // Room for a body of size bytes, so that writing it moves nothing.
  explicit FormBodyWriter(size_t size) { body_.reserve(size); }
  void Add(std::string_view head, std::string_view value);
  std::string Take() { return std::move(body_); }

 private:
  std::string body_;
  bool first_ = true;
};

// The body of the fields that add_fields(body) hands to body.Add(head, value),
// in order, built in one buffer of its exact size, so that a large upload
// holds its body once and no field as a string of its own. add_fields runs
// twice, to count and then to write, and must hand the same fields each time.
template <class AddFields>
std::string BuildFormBody(const AddFields& add_fields) {
  FormBodySize size;
  add_fields(size);
  FormBodyWriter writer(size.bytes());
  add_fields(writer);
  return writer.Take();
}

// The body of a form post: each field ("name=value") as its name, "=" and its
// encoded value, in list order, joined by "&". The name is everything before
// the first "=" and is sent as it stands; a field without "=" is sent whole.
std::string EncodeFormBody(const std::vector<std::string>& fields);

}  // namespace tolva
