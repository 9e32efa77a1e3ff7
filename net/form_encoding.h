#pragma once

#include <cstddef>
#include <optional>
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

// A field as it goes into a form body: its head (its name and "="), sent as
// it stands, and its value, still to be encoded.
struct FormField {
  std::string_view head;
  std::string_view value;
};

// The fields of a form body, handed out one at a time in order.
class FormFields {
 public:
  virtual ~FormFields() = default;
  // The next field, nothing past the last; its views hold until the next call.
  virtual std::optional<FormField> Next() = 0;
};

// The size of the body of fields, counted as FormBodyWriter writes it; takes
// every field that fields has left.
size_t FormBodySizeOf(FormFields& fields);

// The body of fields, the same bytes as FormBodyWriter writes, encoded a
// piece at a time as it is read: nothing of it is held but one escape.
class FormBodyReader {
 public:
  explicit FormBodyReader(FormFields& fields) : fields_(fields) {}
  // Writes the body's next bytes to buffer, at most max and at least one
  // while any are left; the count written, 0 once the body is all read.
  size_t Read(char* buffer, size_t max);

 private:
  size_t EncodeValue(char* out, size_t room);

  FormFields& fields_;
  // What is left of the field at hand.
  std::string_view head_;
  std::string_view value_;
  // An escape that did not fit into the last buffer, and how much of it went.
  char escape_[3] = {};
  size_t escape_sent_ = sizeof escape_;
  bool first_ = true;
  bool ended_ = false;
};

// The body of a form post: each field ("name=value") as its name, "=" and its
// encoded value, in list order, joined by "&". The name is everything before
// the first "=" and is sent as it stands; a field without "=" is sent whole.
std::string EncodeFormBody(const std::vector<std::string>& fields);

}  // namespace tolva
