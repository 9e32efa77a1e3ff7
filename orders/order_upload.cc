#include "orders/order_upload.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "net/form_encoding.h"
#include "net/http_errors.h"
#include "orders/order_settle.h"
#include "platform/durable_file.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "server/tolva_order_classes.h"
#include "server/transport_text.h"

namespace tolva {

namespace {

// The text from the name's last dot to its end; empty without a dot.
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The name before the first occurrence of its extension text.
std::string BaseBeforeExtension(const std::string& name) {
  std::string extension = ExtensionOf(name);
  return extension.empty() ? name : name.substr(0, name.find(extension));
}

}  // namespace

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "..._L_yyyy-mm-dd_hh-nn-ss": a selector letter, then the time stamp.
bool EndsInSelectorAndStamp(std::string_view stem) {
  constexpr std::string_view kShape = "_L_0000-00-00_00-00-00";
  if (stem.size() < kShape.size()) return false;
  stem.remove_prefix(stem.size() - kShape.size());
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = stem[i];
    const bool fits = kShape[i] == '0'   ? c >= '0' && c <= '9'
                      : kShape[i] == 'L' ? std::isalnum(static_cast<unsigned char>(c)) != 0
                                         : c == kShape[i];
    if (!fits) return false;
  }
  return true;
}

}  // namespace

bool IsSetAsideName(const std::string& name) {
  if (name.size() < 4 || !SameText(name.substr(name.size() - 4), ".txt")) return false;
  const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
  const size_t last = stem.rfind('_');
  if (last != std::string_view::npos && AllDigits(stem.substr(last + 1)) && EndsInSelectorAndStamp(stem.substr(0, last)))
    return true;
  return EndsInSelectorAndStamp(stem);
}

std::string OrderUpload::GetDealerOrderNumber(const std::string& file_name) const {
  std::string base = BaseBeforeExtension(file_name);
  return base.size() < 2 ? std::string() : base.substr(0, base.size() - 2);
}

std::string OrderUpload::GetTimestampedName(const std::string& file_name) {
  return BaseBeforeExtension(file_name) + "_" + FormatFileTimestamp(context_.env->LocalTimeNow()) +
         ExtensionOf(file_name);
}

void OrderUpload::LoadUploadFile(const std::string& file_name) {
  up_data_.reset();
  const SettledOrderFiles settled = SettledOrderFiles::Look(context_.env, context_.settings.upload_dir, {file_name},
                                                            context_.settings.file_settle_seconds);
  LoadSettledFile(file_name, settled.Require(file_name));
}

void OrderUpload::LoadSetAsideFile(const std::string& file_name) {
  up_data_.reset();
  const SettledOrderFiles looked = SettledOrderFiles::Look(context_.env, context_.settings.upload_dir, {file_name}, 0);
  LoadSettledFile(file_name, looked.Require(file_name));
}

void OrderUpload::LoadSettledFile(const std::string& file_name, const FileState& settled) {
  up_data_.reset();
  up_data_ = std::make_unique<TUpData>(context_.env, context_.settings.upload_dir + file_name, settled,
                                       context_.settings.max_order_file_bytes);
  up_data_->DealerOrderNumber = GetDealerOrderNumber(file_name);
}

// Hands the upload's fields to add.Add(head, value) in order: the login, the
// lines, and three fields after them.
template <class Add>
void OrderUpload::AddUploadFields(const TUpData& up_data, Add& add) const {
  for (const RequestTransport::Field& field : context_.transport.LoginFieldParts(1)) add.Add(field.head, field.value);
  int n = 0;
  for (std::string_view line : up_data.Lines()) {
    if (line.empty()) continue;
    add.Add("line" + IntToStr(++n) + "=", line);
  }
  add.Add("dealerordernumber=", up_data.DealerOrderNumber);
  add.Add("checksum1=", IntToStr(up_data.LineCount));
  add.Add("checksum2=", up_data.Checksum2);
}

void OrderUpload::BuildUploadParams(TStringList& params, const TUpData& up_data) const {
  struct ToList {
    void Add(std::string_view head, std::string_view value) { list.Add(std::string(head) += value); }
    TStringList& list;
  } to_list{params};
  params.Reserve(params.Count() + 4 + static_cast<size_t>(up_data.LineCount) + 3);
  AddUploadFields(up_data, to_list);
}

std::string OrderUpload::BuildUploadBody(const TUpData& up_data) const {
  // Encoded straight from the order file's content, without a field of its
  // own per line: a large order is held as its file and its body.
  return BuildFormBody([&](auto& body) { AddUploadFields(up_data, body); });
}

std::unique_ptr<TUpResult> OrderUpload::UploadOrder(const TUpData& up_data) {
  auto result = std::make_unique<TUpResult>(context_.transport.catalogue());
  const std::string body = BuildUploadBody(up_data);
  try {
    result->ParseResponse(context_.transport.PostEncodedForm(context_.settings.servlet_up, body, Delivery::kOnce));
  } catch (const ERunStopped&) {
    throw;
  } catch (const std::exception& e) {
    SetLocalFailure(*result, e.what());
    if (PostNeverSent(e) || ServerTookNothing(e)) result->UploadFate = TUpResult::Fate::kNotTaken;
    if (OutcomeUnknown(e)) result->UploadFate = TUpResult::Fate::kUnknown;
  }
  return result;
}

std::unique_ptr<TCommonResult> OrderUpload::MoveUploadFile(const std::string& file_name) {
  return MoveToArchive(file_name, file_name);
}

// The order file leaves the upload directory only once it is complete and on
// disk under its archive name, and only while it is still what was uploaded
// and no other process opened it to write meanwhile; a move that cannot be
// done so fails and leaves the order where it is. Readers (a viewer, a
// backup) are no hindrance: a rename does not disturb them.
std::unique_ptr<TCommonResult> OrderUpload::MoveToArchive(const std::string& file_name, const std::string& order_name) {
  auto result = std::make_unique<TCommonResult>(context_.transport.catalogue());
  try {
    const std::string source_path = context_.settings.upload_dir + file_name;
    std::unique_ptr<HeldFile> source = context_.env->OpenHeld(source_path, ShareMode::kMove, Links::kRefuse);
    const std::string content = source->ReadAll();
    if (!up_data_ || !up_data_->IsContentOf(content))
      throw EInOutError("The order file \"" + source_path + "\" is no longer what was uploaded; it stays in place.");
    const MovedFile moved = MoveHeldToFreeName(context_.env, *source, content, source_path, context_.settings.move_dir,
                                               GetTimestampedName(order_name), up_data_->IsOnDiskAs(source->State()));
    // Archived, but a directory sync failed: the record says so, as a local
    // failure's message, and stays a success.
    if (!moved.sync_failure.empty()) SetLocalFailure(*result, moved.sync_failure);
    result->ResultCode = 1;
  } catch (const std::exception& e) {
    SetLocalFailure(*result, e.what());
  }
  return result;
}

void OrderUpload::RenameFailedFile(const std::string& file_name) { SetAside(file_name); }

std::optional<std::string> OrderUpload::SetAside(const std::string& file_name) {
  // Any entry is renamed, also a directory taken up as an order file, so
  // later runs pass it by; a missing one fails the rename.
  std::string path = context_.settings.upload_dir + file_name;
  try {
    return RenameToFreeName(context_.env, path, context_.settings.upload_dir, GetTimestampedName(file_name));
  } catch (const std::exception&) {
    return std::nullopt;  // the file keeps its name
  }
}

}  // namespace tolva
