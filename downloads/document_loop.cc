#include "downloads/document_loop.h"

#include "platform/errors.h"
#include "server/request_transport.h"
#include "server/transport_text.h"

namespace tolva {

std::unique_ptr<TCommonResult> PostConfirmation(RequestTransport& transport, const std::string& endpoint,
                                                const TStringList& fields) {
  auto result = std::make_unique<TCommonResult>(transport.catalogue());
  try {
    result->ParseResponse(transport.PostForm(endpoint, fields));
  } catch (const ERunStopped&) {
    throw;
  } catch (const std::exception& e) {
    SetLocalFailure(*result, e.what());
  }
  return result;
}

}  // namespace tolva
