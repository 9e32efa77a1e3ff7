#include "app/status_file.h"

#include <cstdio>
#include <string_view>

#include "platform/datetime.h"
#include "platform/durable_file.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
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
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

// Seconds since the epoch of a local time, by its offset from UTC.
long long UnixSeconds(const std::tm& local) {
  const long long days = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday));
  return days * 86400 + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec - UtcOffsetSeconds(local);
}

// ISO 8601 with the offset from UTC: "2008-03-15T14:05:09+01:00".
std::string IsoTime(const std::tm& local) {
  const long offset_minutes = UtcOffsetSeconds(local) / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string JsonArray(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (const std::string& text : texts) json += (json.size() > 1 ? ", " : "") + JsonString(text);
  return json + "]";
}

}  // namespace

std::string StatusDocument(const RunStatus& status) {
  std::string json = "{\n";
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
  member("failed_item", JsonString(status.run.failed_item));
  member("first_error", JsonString(status.run.first_error), true);
  return json + "}\n";
}

void WriteStatusFile(Env* env, const std::string& path, const RunStatus& status) {
  try {
    // The group (the business system) reads it, never changes it.
    WriteWholeFile(env, ExtractFilePath(path), ExtractFileName(path), StatusDocument(status), FileAccess::kGroupRead);
  } catch (const std::exception& e) {
    std::string message = "Status file \"" + PathText(path) + "\" not written: " + e.what();
    try {
      env->DeleteFile(path);
    } catch (const std::exception& left) {
      if (env->FileExists(path)) message += std::string(". The last one stays: ") + left.what();
    }
    throw EInOutError(message);
  }
}

}  // namespace tolva
