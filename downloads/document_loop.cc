#include "downloads/document_loop.h"

#include "app/tolva_main.h"
#include "platform/errors.h"
#include "server/transport_text.h"

namespace tolva {

std::unique_ptr<TCommonResult> PostConfirmation(TfrmTolvaMain& form, const std::string& endpoint,
                                                const TStringList& fields) {
  auto result = std::make_unique<TCommonResult>();
  try {
    result->ParseResponse(form.PostForm(endpoint, fields));
  } catch (const ERunStopped&) {
    throw;
  } catch (const std::exception& e) {
    SetLocalFailure(*result, e.what());
  }
  return result;
}

}  // namespace tolva
