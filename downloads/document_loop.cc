#include "downloads/document_loop.h"

#include "app/tolva_main.h"
#include "server/transport_text.h"

namespace tolva {

std::unique_ptr<TCommonResult> PostConfirmation(TfrmTolvaMain& form, const std::string& endpoint,
                                                const TStringList& fields) {
  auto result = std::make_unique<TCommonResult>();
  try {
    result->ParseResponse(form.PostForm(endpoint, fields));
  } catch (const std::exception& e) {
    result->ResultCode = 0;
    result->SourceFlag = 1;
    result->ResultMessage = FlattenMessage(e.what());
  }
  return result;
}

}  // namespace tolva
