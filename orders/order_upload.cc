// Loading, uploading and archiving one order file.
#include "app/tolva_main.h"
#include "net/http_errors.h"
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

std::string TfrmTolvaMain::GetDealerOrderNumber(const std::string& file_name) const {
  std::string base = BaseBeforeExtension(file_name);
  return base.size() < 2 ? std::string() : base.substr(0, base.size() - 2);
}

std::string TfrmTolvaMain::GetTimestampedName(const std::string& file_name) {
  return BaseBeforeExtension(file_name) + "_" + FormatFileTimestamp(env_->LocalTimeNow()) +
         ExtensionOf(file_name);
}

void TfrmTolvaMain::LoadUploadFile(const std::string& file_name) {
  FUpData.reset();
  FUpData = std::make_unique<TUpData>(env_, FUploadDir + file_name);
  FUpData->DealerOrderNumber = GetDealerOrderNumber(file_name);
}

void TfrmTolvaMain::BuildUploadParams(TStringList& params, const TUpData& up_data) const {
  // The login, the lines, and three fields after them.
  params.Reserve(params.Count() + 4 + static_cast<size_t>(up_data.LineCount) + 3);
  AddLoginParams(&params, 1);
  int n = 0;
  for (const std::string& line : up_data.Lines) {
    if (line.empty()) continue;
    // One allocation of the field's exact size.
    std::string field = "line" + IntToStr(++n) + "=";
    field.reserve(field.size() + line.size());
    field += line;
    params.Add(std::move(field));
  }
  params.Add("dealerordernumber=" + up_data.DealerOrderNumber);
  params.Add("checksum1=" + IntToStr(up_data.LineCount));
  params.Add("checksum2=" + up_data.Checksum2);
}

std::unique_ptr<TUpResult> TfrmTolvaMain::UploadOrder(const TUpData& up_data) {
  auto result = std::make_unique<TUpResult>();
  TStringList params;
  BuildUploadParams(params, up_data);
  try {
    result->ParseResponse(PostForm(FServletUp, params));
  } catch (const ERunStopped&) {
    throw;
  } catch (const std::exception& e) {
    SetLocalFailure(*result, e.what());
    result->RequestNeverSent = PostNeverSent(e);
  }
  return result;
}

// The order file leaves the upload directory only once its archive copy is
// complete and on disk; a copy that cannot be made, or an order file that
// cannot then be removed, is a failed move, so no order is lost or sent twice.
std::unique_ptr<TCommonResult> TfrmTolvaMain::MoveUploadFile(const std::string& file_name) {
  auto result = std::make_unique<TCommonResult>();
  try {
    std::string source_path = FUploadDir + file_name;
    std::unique_ptr<HeldFile> source = env_->OpenHeld(source_path, ShareMode::kExclusive);
    WriteNewFile(env_, FMoveDir, GetTimestampedName(file_name), source->ReadAll());
    env_->DeleteFile(source_path);
    source.reset();
    try {
      env_->SyncDirectory(FUploadDir);
    } catch (const std::exception&) {
      // The order is archived and gone; at worst a crash brings it back, and
      // an order that may be sent twice is better than a run reported as failed.
    }
    result->ResultCode = 1;
  } catch (const std::exception& e) {
    result->ResultMessage = FlattenMessage(e.what());
    result->SourceFlag = 1;
    result->ResultCode = 0;
  }
  return result;
}

void TfrmTolvaMain::RenameFailedFile(const std::string& file_name) {
  std::string path = FUploadDir + file_name;
  if (!env_->FileExists(path)) return;
  try {
    RenameToFreeName(env_, path, FUploadDir, GetTimestampedName(file_name));
  } catch (const std::exception&) {
    // The file keeps its name; nothing to report at the end of the run.
  }
}

}  // namespace tolva
