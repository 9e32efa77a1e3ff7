/*
 * Sends a document's receipt after the login fields and returns a record even when the post fails,
 * so RunDocumentLoop can treat that as a refused confirmation.
 */
#include "downloads/document_loop.h"

#include "platform/errors.h"
#include "server/request_transport.h"
#include "server/transport_text.h"

namespace tolva {

std::unique_ptr<TCommonResult> PostConfirmation(RequestTransport& transport, const std::string& endpoint,
                                                const std::vector<std::string>& receipt) {
  // Created before the post because the parse and the failure handler both fill it.
  auto result = std::make_unique<TCommonResult>(transport.catalogue());
  TStringList fields = transport.LoginFields(1);
  for (const std::string& field : receipt) fields.Add(field);
  CatchFailure([&] { result->ParseResponse(transport.PostForm(endpoint, fields)); },
               [&](const std::exception& e) { SetLocalFailure(*result, e.what()); });
  return result;
}

}  // namespace tolva
