#pragma once

#include <string>

#include "platform/env.h"

namespace tolva {

// "*_" + letter + ".txt", matched ignoring case.
bool MatchesOrderPattern(const std::string& name, const std::string& suffix_letter);

// A directory with no other attribute is passed over; anything else is taken
// up as an order file.
bool IsPlainDirectory(const DirEntry& entry);

// True when dir holds an entry that a run would take up as an order file of the letter.
bool HasOrderFiles(Env* env, const std::string& dir, const std::string& suffix_letter);

}  // namespace tolva
