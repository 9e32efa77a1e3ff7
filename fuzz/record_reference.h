#pragma once

// A plain model of how each result record reads a response text, written
// from the rules of the answer format rather than from the records' code, and
// a comparison of a parsed record with it. The model carries every field of
// every class, so one state follows a record through repeated parses.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "server/tolva_classes.h"
#include "server/tolva_dnote_classes.h"
#include "server/tolva_order_classes.h"
#include "server/tolva_promo_classes.h"

namespace tolva::fuzz::reference {

struct Record {
  std::string ResultMessage;
  uint8_t ResultCode = 0;
  uint8_t SourceFlag = 0;
  std::vector<std::string> values;  // the lines of the last text
  int32_t SystemOrderNumber = 0;
  int32_t LineCount = 0;
  std::string Checksum2;
  std::vector<std::string> Lines;
  int32_t PromotionId = 0;
  std::string PromotionIdText;
  int32_t NoteId = 0;
  std::string NoteDate;
  std::string NoteDateFormatted;
  std::string NoteName;
  // TUpResult only: the conversion error it raises, when it raises.
  std::optional<std::string> raised;

  std::string V(const char* name) const { return Value(values, name); }
  void FailWith(const char* text) {
    ResultCode = 0;
    ResultMessage = text;
    SourceFlag = 1;
  }
};

enum class Kind { kCommon, kUp, kSON, kOC, kPromo, kDN };

// The head every class begins with; false when it failed (and the parse ends).
inline bool Head(Record& r, const std::string& text, Kind kind) {
  r.values = SplitLines(text);
  std::optional<int32_t> code = StrToInt(Trim(r.V("resultcode")));
  if (!code) {
    r.FailWith(kParseText);
    return false;
  }
  r.ResultCode = LowByte(*code);
  if (kind == Kind::kSON) {
    std::optional<int32_t> number = StrToInt(r.V("systemordernumber"));
    if (!number) {
      r.FailWith(kParseText);
      return false;
    }
    r.SystemOrderNumber = *number;
  }
  if (r.ResultCode == 0) {
    std::optional<int32_t> flag = StrToInt(Trim(r.V("sourceflag")));
    if (!flag) {
      r.FailWith(kParseText);
      return false;
    }
    r.SourceFlag = LowByte(*flag);
  }
  r.ResultMessage = r.V("resultmessage");
  return true;
}

// checksum1, trimmed. A count larger than the number of lines in the text
// fails like a text that is no number: such a document cannot be in the
// answer, and collecting it would only spend memory.
inline bool LineCount(Record& r) {
  std::optional<int32_t> count = StrToInt(Trim(r.V("checksum1")));
  if (!count || *count > static_cast<int64_t>(r.values.size())) return false;
  r.LineCount = *count;
  return true;
}

inline void CollectLines(Record& r) {
  r.Lines.clear();
  for (int32_t n = 1; n <= r.LineCount; ++n) r.Lines.push_back(r.V(("line" + std::to_string(n)).c_str()));
}

inline void VerifyChecksum(Record& r, const std::string& check_text, Kind kind) {
  r.Checksum2 = check_text;
  const std::string* last = nullptr;
  for (const std::string& line : r.Lines) {
    if (!line.empty()) last = &line;
  }
  if (last == nullptr) {
    r.FailWith(kChecksumText);
    return;
  }
  std::string compared;
  if (kind == Kind::kOC) {
    // From position L - 14 (1-based) of the line as received, in the line
    // without its trailing blanks.
    int64_t length = static_cast<int64_t>(last->size());
    std::string trimmed = TrimRight(*last);
    int64_t position = length - 14 < 1 ? 1 : length - 14;
    if (position <= static_cast<int64_t>(trimmed.size())) compared = trimmed.substr(position - 1);
  } else {
    compared = last->size() <= 15 ? *last : last->substr(last->size() - 15);
  }
  if (compared != r.Checksum2) r.FailWith(kChecksumText);
}

inline std::string Group(const std::string& text, size_t from, size_t width) {
  std::string group;
  for (size_t i = from; i < from + width; ++i) group += i < text.size() ? text[i] : ' ';
  return group;
}

inline void SetNoteDate(Record& r, const std::string& date) {
  r.NoteDate = date;
  r.NoteDateFormatted = Group(date, 0, 4) + "-" + Group(date, 4, 2) + "-" + Group(date, 6, 2) +
                        (date.size() > 8 ? date.substr(8) : "");
}

inline void SetNoteId(Record& r, int32_t id) {
  r.NoteId = id;
  r.NoteName = std::to_string(id) + "_" + r.NoteDateFormatted;
}

inline void Parse(Record& r, const std::string& text, Kind kind) {
  r.raised.reset();
  if (!Head(r, text, kind)) return;
  switch (kind) {
    case Kind::kCommon:
    case Kind::kSON:
      return;
    case Kind::kUp: {
      std::string number = r.V("systemordernumber");
      if (number.empty()) number = "0";
      number = Trim(number);
      std::optional<int32_t> value = StrToInt(number);
      if (!value) {
        r.raised = "'" + number + "' is not a valid integer value";
        return;
      }
      r.SystemOrderNumber = *value;
      return;
    }
    case Kind::kOC:
      if (r.ResultCode == 0) return;
      if (!LineCount(r)) {
        r.FailWith(kParseText);
        return;
      }
      CollectLines(r);
      VerifyChecksum(r, r.V("checksum2"), kind);
      return;
    case Kind::kPromo: {
      if (r.ResultCode == 0) return;
      bool ok = LineCount(r);
      if (ok) {
        std::optional<int32_t> id = StrToInt(r.V("promotionid"));
        ok = id.has_value();
        if (ok) {
          r.PromotionId = *id;
          r.PromotionIdText = r.V("promotionid");
        }
      }
      if (!ok) r.FailWith(kParseText);
      CollectLines(r);
      if (r.PromotionId > 0) VerifyChecksum(r, r.V("checksum2"), kind);
      return;
    }
    case Kind::kDN: {
      if (r.ResultCode == 0) return;
      std::string date = Trim(r.V("notedate"));
      if (StrToInt(date)) {
        SetNoteDate(r, date);
      } else {
        r.FailWith(kNoteDateText);
      }
      bool ok = LineCount(r);
      if (ok) {
        std::optional<int32_t> id = StrToInt(r.V("noteid"));
        ok = id.has_value();
        if (ok) SetNoteId(r, *id);
      }
      if (!ok) r.FailWith(kParseText);
      CollectLines(r);
      if (r.NoteId > 0) VerifyChecksum(r, r.V("checksum2"), kind);
      return;
    }
  }
}

// The lines of a record, which are views into the text it holds, as strings.
template <typename Lines>
std::vector<std::string> AsStrings(const Lines& lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

inline void ExpectHead(const TServerResult& actual, const Record& expected) {
  ExpectEqual(actual.ResultCode, expected.ResultCode, "ResultCode");
  ExpectEqual(actual.SourceFlag, expected.SourceFlag, "SourceFlag");
  ExpectEqual(actual.ResultMessage, expected.ResultMessage, "ResultMessage");
  ExpectEqual(AsStrings(actual.Values.Lines()), expected.values, "Values");
}

inline void ExpectDocument(const TDocumentResult& actual, const Record& expected) {
  ExpectHead(actual, expected);
  ExpectEqual(actual.LineCount, expected.LineCount, "LineCount");
  ExpectEqual(actual.Checksum2, expected.Checksum2, "Checksum2");
  ExpectEqual(AsStrings(actual.Lines), expected.Lines, "Lines");
}

inline void Expect(const TCommonResult& a, const Record& e) { ExpectHead(a, e); }
inline void Expect(const TUpResult& a, const Record& e) {
  ExpectHead(a, e);
  ExpectEqual(a.SystemOrderNumber, e.SystemOrderNumber, "SystemOrderNumber");
}
inline void Expect(const TSONResult& a, const Record& e) {
  ExpectHead(a, e);
  ExpectEqual(a.SystemOrderNumber, e.SystemOrderNumber, "SystemOrderNumber");
}
inline void Expect(const TOCResult& a, const Record& e) { ExpectDocument(a, e); }
inline void Expect(const TPromoResult& a, const Record& e) {
  ExpectDocument(a, e);
  ExpectEqual(a.PromotionId, e.PromotionId, "PromotionId");
  ExpectEqual(a.PromotionIdText, e.PromotionIdText, "PromotionIdText");
}
inline void Expect(const TDNResult& a, const Record& e) {
  ExpectDocument(a, e);
  ExpectEqual(a.NoteId, e.NoteId, "NoteId");
  ExpectEqual(a.NoteDate, e.NoteDate, "NoteDate");
  ExpectEqual(a.NoteDateFormatted, e.NoteDateFormatted, "NoteDateFormatted");
  ExpectEqual(a.NoteName, e.NoteName, "NoteName");
}

// Parses text into record the way the client does; only TUpResult may raise,
// and only its conversion error.
template <typename T>
std::optional<std::string> ParseRecord(T& record, const std::string& text) {
  if constexpr (std::is_same_v<T, TUpResult>) {
    try {
      record.ParseResponse(text);
    } catch (const EConvertError& e) {
      return std::string(e.what());
    }
  } else {
    record.ParseResponse(text);
  }
  return std::nullopt;
}

// One record parses text; a second parses the part before the first form
// feed and then the whole text, which must leave what the model leaves after
// the same two parses.
template <typename T>
void CheckRecordParse(const uint8_t* data, size_t size, Kind kind) {
  const std::string text(AsText(data, size));
  {
    T record(RecordCatalogue());
    Record expected;
    std::optional<std::string> raised = ParseRecord(record, text);
    Parse(expected, text, kind);
    ExpectEqual(raised, expected.raised, "raised conversion error");
    Expect(record, expected);
  }
  size_t feed = text.find('\f');
  if (feed == std::string::npos) return;
  T record(RecordCatalogue());
  Record expected;
  ParseRecord(record, text.substr(0, feed));
  Parse(expected, text.substr(0, feed), kind);
  std::optional<std::string> raised = ParseRecord(record, text);
  Parse(expected, text, kind);
  ExpectEqual(raised, expected.raised, "raised conversion error (second parse)");
  Expect(record, expected);
}

}  // namespace tolva::fuzz::reference
