#pragma once

#include <string>

namespace tolva {

// Base of the client's one form. It is never shown: it only holds a run's state.
class TForm {
 public:
  TForm(std::string name, std::string caption) : name_(std::move(name)), caption_(std::move(caption)) {}
  virtual ~TForm() = default;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Caption() const { return caption_; }

 private:
  std::string name_;
  std::string caption_;
};

}  // namespace tolva
