#pragma once

#include <clocale>
#include <string>

namespace tolva::testing {

// Puts the process in the named locale, when the machine has it, and back in
// the one it was in at the end. Turkish locales are the ones that matter for
// name lookups: their "I" does not lower-case to "i". scripts/install-deps
// generates tr_TR.UTF-8 and tr_TR.ISO-8859-9; Windows has its Turkish locale
// always, under its own names (code page 1254).
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

#ifdef _WIN32
inline constexpr const char* kTurkishLocales[] = {"Turkish_Turkey.1254"};
#else
inline constexpr const char* kTurkishLocales[] = {"tr_TR.UTF-8", "tr_TR.ISO-8859-9"};
#endif

}  // namespace tolva::testing
