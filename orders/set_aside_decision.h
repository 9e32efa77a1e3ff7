#pragma once

#include <string>

namespace tolva {

// The operator's decision on a set-aside order file: --resend NAME (the
// server does not hold it: send it again) or --sent NAME (it holds it:
// archive it as sent).
struct SetAsideDecision {
  bool resend = false;
  std::string name;
};

}  // namespace tolva
