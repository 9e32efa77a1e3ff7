#include "orders/order_upload.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

#include "net/form_encoding.h"
#include "net/http_errors.h"
#include "orders/order_names.h"
#include "orders/order_settle.h"
#include "platform/durable_file.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"
#include "server/tolva_order_classes.h"
#include "server/transport_text.h"

namespace tolva {

std::string OrderUpload::GetDealerOrderNumber(const std::string& file_name) const {
  std::string base = NameBase(file_name);
  return base.size() < 2 ? std::string() : NarrowText(base.substr(0, base.size() - 2));
}

std::string OrderUpload::GetTimestampedName(const std::string& file_name) {
  return TimestampedName(file_name, context_.env->LocalTimeNow());
}

// A file the client set aside itself is not being written: one look will do.
void OrderUpload::LoadSetAsideFile(const std::string& file_name) {
  up_data_.reset();
  const SettledOrderFiles settled = SettledOrderFiles::Look(context_.env, context_.settings.upload_dir, {file_name}, 0);
  LoadSettledFile(file_name, settled.Require(file_name));
}

void OrderUpload::LoadSettledFile(const std::string& file_name, const FileState& settled) {
  up_data_.reset();
  // A second name would let another program change the order under it.
  if (settled.links > 1) {
    throw EFileUnusable(FileFailure{FileAction::kOpen, context_.settings.upload_dir + file_name, "", 0,
                                    "It has a second name (a hard link)."});
  }
  up_data_ = std::make_unique<TUpData>(context_.env, context_.settings.upload_dir + file_name, settled,
                                       context_.settings.max_order_file_bytes);
  up_data_->DealerOrderNumber = GetDealerOrderNumber(file_name);
}

namespace {

// The upload's fields in order, handed out one at a time: the login, a field
// per line that is not empty, and three fields after them. Its views are
// into the settings and the order file's content.
class UploadFields final : public FormFields {
 public:
  UploadFields(const RequestTransport& transport, const TUpData& up_data)
      : login_(transport.LoginFieldParts(1)), up_data_(up_data), lines_(up_data.Lines()), line_(lines_.begin()) {}

  std::optional<FormField> Next() override {
    if (login_next_ < login_.size()) return login_[login_next_++];
    while (line_ != lines_.end()) {
      const std::string_view line = *line_++;
      if (line.empty()) continue;
      line_head_ = "line" + IntToStr(++line_number_) + "=";
      return FormField{line_head_, line};
    }
    switch (after_next_++) {
      case 0:
        return FormField{"dealerordernumber=", up_data_.DealerOrderNumber};
      case 1:
        line_count_ = IntToStr(up_data_.LineCount);
        return FormField{"checksum1=", line_count_};
      case 2:
        return FormField{"checksum2=", up_data_.Checksum2};
      default:
        return std::nullopt;
    }
  }

 private:
  std::array<FormField, 4> login_;
  size_t login_next_ = 0;
  const TUpData& up_data_;
  TextLines lines_;
  TextLines::const_iterator line_;
  int64_t line_number_ = 0;
  std::string line_head_;
  int after_next_ = 0;
  std::string line_count_;
};

// The upload's body, encoded from the order file's content as it goes out:
// a large order is held only as its file. The fields are gone through twice,
// to count the body and then to send it.
class UploadBody final : public BodySource {
 public:
  UploadBody(const RequestTransport& transport, const TUpData& up_data)
      : size_(Counted(transport, up_data)), fields_(transport, up_data), reader_(fields_) {}

  size_t Size() const override { return size_; }
  size_t Read(char* buffer, size_t max) override { return reader_.Read(buffer, max); }

 private:
  static size_t Counted(const RequestTransport& transport, const TUpData& up_data) {
    UploadFields fields(transport, up_data);
    return FormBodySizeOf(fields);
  }

  size_t size_;
  UploadFields fields_;
  FormBodyReader reader_;
};

}  // namespace

// Hands the upload's fields to add.Add(head, value) in order, as UploadBody sends them.
template <class Add>
void OrderUpload::AddUploadFields(const TUpData& up_data, Add& add) const {
  UploadFields fields(context_.transport, up_data);
  while (const std::optional<FormField> field = fields.Next()) add.Add(field->head, field->value);
}

std::string OrderUpload::BuildUploadBody(const TUpData& up_data) const {
  // In one buffer the bytes that UploadOrder sends piece by piece.
  return BuildFormBody([&](auto& body) { AddUploadFields(up_data, body); });
}

std::unique_ptr<TUpResult> OrderUpload::UploadOrder(const TUpData& up_data) {
  auto result = std::make_unique<TUpResult>(context_.transport.catalogue());
  UploadBody body(context_.transport, up_data);
  CatchFailure([&] { result->ParseResponse(context_.transport.PostStreamedForm(context_.settings.servlet_up, body)); },
               [&](const std::exception& e) {
                 // Refused is only what the server says in a readable answer;
                 // a 5xx (a proxy's 502 or 504, a framework's 500 after it
                 // stored the order), an answer that cannot be read, and any
                 // other failure once request bytes went out leave it unknown.
                 SetLocalFailure(*result, e.what());
                 const bool not_taken = PostNeverSent(e) || ServerTookNothing(e);
                 result->UploadFate = not_taken ? TUpResult::Fate::kNotTaken : TUpResult::Fate::kUnknown;
               });
  return result;
}

namespace {

std::string FirstFreeName(Env* env, const std::string& dir, const std::string& name, char separator) {
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = NumberedName(name, n, separator);
    if (!env->FileExists(dir + candidate)) return candidate;
  }
  throw EInOutError("No free name for \"" + PathText(dir + name) + "\"");
}

}  // namespace

std::string OrderUpload::FreeArchiveName(const std::string& order_name) {
  return FirstFreeName(context_.env, context_.settings.move_dir, GetTimestampedName(order_name), '_');
}

// "-2", "-3", ...: a further name never ends in "_" and one letter, as an
// order name does ("..._2.txt" would be an order of selector 2).
std::string OrderUpload::FreeSetAsideName(const std::string& file_name) {
  return FirstFreeName(context_.env, context_.settings.upload_dir, GetTimestampedName(file_name), '-');
}

std::optional<std::string> OrderUpload::RenameInUploadDir(const std::string& file_name, const std::string& new_name) {
  try {
    return RenameToFreeName(context_.env, context_.settings.upload_dir + file_name, context_.settings.upload_dir,
                            new_name, '-');
  } catch (const std::exception&) {
    return std::nullopt;  // the file keeps its name
  }
}

// The order file leaves the upload directory only once it is complete and on
// disk under its archive name, and only while it is still what was uploaded
// and no other process opened it to write meanwhile; a move that cannot be
// done so fails and leaves the order where it is. Readers (a viewer, a
// backup) are no hindrance: a rename does not disturb them. A file changed
// since it was read for the upload stays where it is, and the bytes that
// were sent go to the archive in its place.
OrderUpload::Archived OrderUpload::MoveToArchive(const std::string& file_name, const std::string& archive_name,
                                                 bool sync_renamed) {
  Archived archived{std::make_unique<TCommonResult>(context_.transport.catalogue())};
  TCommonResult& result = *archived.result;
  try {
    const std::string source_path = context_.settings.upload_dir + file_name;
    std::unique_ptr<HeldFile> source = context_.env->OpenHeld(source_path, ShareMode::kMove, Links::kRefuse);
    const std::string content = source->ReadAll();
    if (!up_data_ || !up_data_->IsContentOf(content)) {
      archived.changed_after_sending = up_data_ != nullptr;
      if (up_data_ && up_data_->IsContentOf(up_data_->Content()))
        WriteNewFile(context_.env, context_.settings.move_dir, archive_name, up_data_->Content());
      throw EInOutError("The order file \"" + PathText(source_path) +
                        "\" is no longer what was uploaded; it stays in place.");
    }
    if (up_data_) up_data_->ReleaseContent();
    const MovedFile moved = MoveHeldToFreeName(context_.env, *source, content, source_path, context_.settings.move_dir,
                                               archive_name, up_data_->IsOnDiskAs(source->State()), sync_renamed);
    // Archived, but a directory sync failed: the record says so, as a local
    // failure's message, and stays a success.
    if (!moved.sync_failure.empty()) SetLocalFailure(result, moved.sync_failure);
    result.ResultCode = 1;
  } catch (const std::exception& e) {
    SetLocalFailure(result, e.what());
  }
  return archived;
}

std::optional<std::string> OrderUpload::SetAside(const std::string& file_name) {
  // Any entry is renamed, also a directory taken up as an order file, so
  // later runs pass it by; a missing one fails the rename.
  std::string path = context_.settings.upload_dir + file_name;
  try {
    // "-2", "-3", ...: a further name never ends in "_" and one letter, as
    // an order name does ("..._2.txt" would be an order of selector 2).
    return RenameToFreeName(context_.env, path, context_.settings.upload_dir, GetTimestampedName(file_name), '-');
  } catch (const std::exception&) {
    return std::nullopt;  // the file keeps its name
  }
}

}  // namespace tolva
