/*
 * Turns the outcome of a run into a JSON document, puts it on disk and reads it back.
 * StatusDocument joins values that small helpers return as finished JSON, and ParseStatusDocument
 * takes the text apart through a StatusReader, which gathers any mismatch in one flag that is
 * checked after the last member. The member names are literals on both sides, so a renamed member
 * has to change in both functions at once.
 */
#include "app/status_file.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "app/json_reader.h"
#include "platform/datetime.h"
#include "platform/durable_file.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

// The result carries its own quotes, so callers join it into the document as it is. A step covers
// one byte or one whole UTF-8 sequence, which is why the loop header does not advance i.
std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    // A plain char may be signed; a byte such as 0xFC would then be negative and pass for a
    // control byte in the tests below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A length of 0 means an ASCII byte, or a high byte that begins no valid sequence; both go on
    // to the switch, which takes one byte.
    if (size_t length = c >= 0x80 ? Utf8SequenceAt(text, i) : 0) {
      json.append(text, i, length);
      i += length;
      continue;
    }
    switch (c) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\b': json += "\\b"; break;
      case '\f': json += "\\f"; break;
      case '\n': json += "\\n"; break;
      case '\r': json += "\\r"; break;
      case '\t': json += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          json += escape;
        } else {
          json += static_cast<char>(c);
        }
    }
    ++i;
  }
  return json + "\"";
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  year -= month <= 2;
  // Integer division rounds toward zero, so a negative year is shifted first to get the floor.
  // That keeps year_of_era within 0 to 399.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 itself the era is 4 and day_of_era 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

// Seconds since the epoch of a local time, by its offset from UTC.
long long UnixSeconds(const std::tm& local) {
  const long long days = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday));
  // The offset is subtracted because local time east of UTC is ahead of it: 14:05:09 with an
  // offset of 3600 counts as 13:05:09 UTC.
  return days * 86400 + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec - UtcOffsetSeconds(local);
}

// ISO 8601 with the offset from UTC: "2008-03-15T14:05:09+01:00".
std::string IsoTime(const std::tm& local) {
  const long offset_minutes = UtcOffsetSeconds(local) / 60;
  // The sign is printed on its own, as quotient and remainder of a negative offset would each
  // bring a minus: -16200 seconds are -270 minutes and give -04:30.
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string JsonArray(const std::vector<std::string>& texts) {
  std::string json = "[";
  // The opening bracket alone has size 1, so anything longer already holds an element and needs a
  // comma.
  for (const std::string& text : texts) json += (json.size() > 1 ? ", " : "") + JsonString(text);
  return json + "]";
}

std::string JsonLeftFiles(const std::vector<LeftFile>& files) {
  std::string json = "[";
  for (const LeftFile& file : files) {
    // The explicit std::string is needed, since two character literals cannot be joined with +.
    json += (json.size() > 1 ? ", " : "") + std::string("{\"name\": ") + JsonString(file.name) +
            ", \"since_unix\": " + std::to_string(file.since) + "}";
  }
  return json + "]";
}

// Reads members of a status document into their fields; false as soon as one
// is of another kind, or missing where required.
class StatusReader {
 public:
  explicit StatusReader(const JsonValue& document) : document_(document) {}
  bool ok() const { return ok_; }

  // An absent optional member leaves the field as it was, so the caller's initial value serves as
  // the default.
  void Integer(const char* name, int64_t& field, bool required = false) {
    if (const JsonValue* value = Find(name, JsonValue::Kind::kInteger, required)) field = value->integer;
  }
  void Bool(const char* name, bool& field, bool required = false) {
    if (const JsonValue* value = Find(name, JsonValue::Kind::kBool, required)) field = value->boolean;
  }
  void String(const char* name, std::string& field) {
    if (const JsonValue* value = Find(name, JsonValue::Kind::kString, false)) field = value->text;
  }
  void Names(const char* name, std::vector<std::string>& field) {
    const JsonValue* value = Find(name, JsonValue::Kind::kArray, false);
    if (!value) return;
    for (const JsonValue& item : value->items) {
      // The loop goes on and still appends the item's text, but ParseStatusDocument returns no
      // status once the flag is false.
      if (item.kind != JsonValue::Kind::kString) ok_ = false;
      field.push_back(item.text);
    }
  }
  void Left(std::vector<LeftFile>& field) {
    const JsonValue* value = Find("left", JsonValue::Kind::kArray, false);
    if (!value) return;
    for (const JsonValue& item : value->items) {
      const JsonValue* name = item.Member("name");
      const JsonValue* since = item.Member("since_unix");
      // "left" as a whole may be absent, but an entry in it needs both parts, each of its own
      // kind.
      if (!name || name->kind != JsonValue::Kind::kString || !since || since->kind != JsonValue::Kind::kInteger) {
        ok_ = false;
        return;
      }
      field.push_back({name->text, since->integer});
    }
  }

 private:
  // Returns the member only while no mismatch has been met. An absent optional member gives null
  // and leaves the flag alone; after the first mismatch every later call gives null, so the fields
  // that follow stay untouched.
  const JsonValue* Find(const char* name, JsonValue::Kind kind, bool required) {
    const JsonValue* value = document_.Member(name);
    if ((!value && required) || (value && value->kind != kind)) ok_ = false;
    return ok_ ? value : nullptr;
  }

  // Held by reference: the document has to outlive the reader.
  const JsonValue& document_;
  // Goes from true to false and never back, so one check at the end covers all members.
  bool ok_ = true;
};

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string StatusDocument(const RunStatus& status) {
  std::string json = "{\n";
  // The value must be JSON already: texts pass through JsonString first, numbers and booleans go
  // in bare. JSON allows no comma after the last member, so a member added at the end has to take
  // over the last flag.
  auto member = [&json](const char* name, const std::string& value, bool last = false) {
    json += std::string("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  member("start", JsonString(IsoTime(status.start)));
  member("start_unix", std::to_string(UnixSeconds(status.start)));
  member("end", JsonString(IsoTime(status.end)));
  member("end_unix", std::to_string(UnixSeconds(status.end)));
  member("exit_status", std::to_string(status.exit_status));
  member("failed", status.run.failed ? "true" : "false");
  member("uploaded", std::to_string(status.run.uploaded));
  member("confirmations", std::to_string(status.run.confirmations));
  member("promotions", std::to_string(status.run.promotions));
  member("delivery_notes", std::to_string(status.run.delivery_notes));
  member("pending", std::to_string(status.run.pending));
  member("parked", JsonArray(status.run.parked));
  member("unknown_outcome", JsonArray(status.run.unknown_outcome));
  member("refused", JsonArray(status.run.refused));
  member("accepted_not_archived", JsonArray(status.run.accepted_not_archived));
  member("changed_after_sending", JsonArray(status.run.changed_after_sending));
  member("left", JsonLeftFiles(status.run.left));
  member("watch", status.watch ? "true" : "false");
  member("failed_item", JsonString(status.run.failed_item));
  member("first_error", JsonString(status.run.first_error), true);
  return json + "}\n";
}

std::optional<StatusRead> ParseStatusDocument(std::string_view text) {
  std::optional<JsonValue> document = ParseJson(text);
  // Valid JSON is not enough: "[]" parses, but has no members to read.
  if (!document || document->kind != JsonValue::Kind::kObject) return std::nullopt;
  StatusRead status;
  RunResult& run = status.run;
  StatusReader reader(*document);
  // Read in 64 bits and narrowed only after the range check, so that 4294967296 is refused and
  // does not turn into 0.
  int64_t exit_status = 0;
  reader.Integer("start_unix", status.start_unix, true);
  reader.Integer("end_unix", status.end_unix, true);
  reader.String("start", status.start);
  reader.String("end", status.end);
  reader.Integer("exit_status", exit_status, true);
  reader.Bool("failed", run.failed, true);
  reader.Bool("watch", status.watch);
  reader.Integer("uploaded", run.uploaded);
  reader.Integer("confirmations", run.confirmations);
  reader.Integer("promotions", run.promotions);
  reader.Integer("delivery_notes", run.delivery_notes);
  reader.Integer("pending", run.pending);
  reader.Names("parked", run.parked);
  reader.Names("refused", run.refused);
  reader.Names("unknown_outcome", run.unknown_outcome);
  reader.Names("accepted_not_archived", run.accepted_not_archived);
  reader.Names("changed_after_sending", run.changed_after_sending);
  reader.Left(run.left);
  reader.String("failed_item", run.failed_item);
  reader.String("first_error", run.first_error);
  if (!reader.ok() || exit_status < 0 || exit_status > 255) return std::nullopt;
  status.exit_status = static_cast<int>(exit_status);
  // Comes after the check, when the lists are known to be whole. With a.txt and b.txt parked and
  // b.txt of unknown outcome, only a.txt is added to refused.
  for (const std::string& name : run.parked) {
    if (!Contains(run.refused, name) && !Contains(run.unknown_outcome, name) &&
        !Contains(run.accepted_not_archived, name) && !Contains(run.changed_after_sending, name)) {
      run.refused.push_back(name);
    }
  }
  return status;
}

void WriteStatusFile(Env* env, const std::string& path, const RunStatus& status) {
  try {
    // The group (the business system) reads it, never changes it.
    WriteWholeFile(env, ExtractFilePath(path), ExtractFileName(path), StatusDocument(status), FileAccess::kGroupRead);
  } catch (const std::exception& e) {
    std::string message = "Status file \"" + PathText(path) + "\" not written: " + e.what();
    // The removal has a try of its own, so that its failure adds to the reason of the failed write
    // and does not replace it.
    try {
      env->DeleteFile(path);
    } catch (const std::exception& left) {
      // With no file at the path, no old status can mislead a monitor, and a failed removal is not
      // told.
      if (env->FileExists(path)) message += std::string(". The last one stays: ") + left.what();
    }
    throw EInOutError(message);
  }
}

}  // namespace tolva
