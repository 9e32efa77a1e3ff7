#pragma once

#include <ctime>
#include <string>

#include "platform/env.h"

namespace tolva {

// The grammar of the names in the upload directory, in one place: what an
// order file is called, and every name the client itself gives a file there
// (set-aside names, temporaries), none of which is an order name.

// The longest name the file systems the client works on take, in bytes.
inline constexpr size_t kNameMax = 255;

// "*_" + letter + ".txt", matched ignoring case.
bool MatchesOrderPattern(const std::string& name, const std::string& suffix_letter);

// A directory with no other attribute is passed over; anything else is taken
// up as an order file.
bool IsPlainDirectory(const DirEntry& entry);

// The name before the first occurrence of its extension text (from its last
// dot): "4711_A" of "4711_A.txt".
std::string NameBase(const std::string& name);

// The time-stamped form of name at time: "4711_A_2008-03-15_14-05-09.txt".
// One that would not fit kNameMax (with room for a further name's "-9999")
// keeps the start of the base, a short hash of the whole name, its last two
// characters (the selector "_A") and the stamp: the same name always gives
// the same shortened one, and none ends like an order name.
std::string TimestampedName(const std::string& name, const std::tm& time);

// True for a name TimestampedName gives an order file set aside:
// "4711_A_2008-03-15_14-05-09.txt", or with "-2", "-3", ... (earlier
// versions: "_2") before ".txt".
bool IsSetAsideName(const std::string& name);
// The order name a name of IsSetAsideName was made from: "4711_A.txt"; of a
// shortened one, its shortened start.
std::string OrderNameOfSetAside(const std::string& name);

}  // namespace tolva
