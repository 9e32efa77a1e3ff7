// How loading an order file and encoding it as the upload's form body grow
// with the number of its lines.
#include <benchmark/benchmark.h>

#include "bench/document_sizes.h"

#include <memory>
#include <string>

#include "messages/tolva_messages.h"
#include "orders/order_upload.h"
#include "platform/application.h"
#include "server/tolva_order_classes.h"

namespace tolva {
namespace {

// An order file of line_count order lines as a business system writes them:
// CR LF breaks, blanks and a few characters that the form encoding escapes,
// and a trailer that carries the check text.
std::string OrderFileContent(int64_t line_count) {
  std::string content;
  for (int64_t n = 1; n < line_count; ++n) {
    content += "POS " + std::to_string(n) + ";ART 4711-0815;QTY 2;Maß & Größe=1/2\r\n";
  }
  content += "TOTAL " + std::to_string(line_count) + " SUM 0000012345\r\n";
  return content;
}

void BM_LoadOrderFile(benchmark::State& state) {
  const int64_t line_count = state.range(0);
  const std::string content = OrderFileContent(line_count);
  for (auto _ : state) {
    TUpData up_data = TUpData::FromContent(content);
    if (up_data.LineCount != line_count || up_data.Checksum2 != "00012345") {
      state.SkipWithError("the order file did not load");
      break;
    }
    benchmark::DoNotOptimize(up_data.LineCount);
  }
  state.SetComplexityN(line_count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}

// The upload's form body as the client builds it, straight from the order
// file: login, one line field per order line, the dealer order number and
// the two check values.
void BM_EncodeOrderUpload(benchmark::State& state) {
  const int64_t line_count = state.range(0);
  TUpData up_data = TUpData::FromContent(OrderFileContent(line_count));
  up_data.DealerOrderNumber = "4711";
  const Settings settings;
  const TTolvaMessages catalogue("");
  const RunControl run_control(Env::Default());
  std::unique_ptr<HttpClient> http = NewCurlHttpClient();
  RequestTransport transport(settings, *http, catalogue, run_control);
  TTolvaLog log(Env::Default(), catalogue);
  const OrderUpload upload(RunContext{Env::Default(), settings, transport, log});
  size_t body_size = 0;
  for (auto _ : state) {
    std::string body = upload.BuildUploadBody(up_data);
    body_size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetComplexityN(line_count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body_size));
}

BENCHMARK(BM_LoadOrderFile)->Apply(AtDocumentSizes);
BENCHMARK(BM_EncodeOrderUpload)->Apply(AtDocumentSizes);

}  // namespace
}  // namespace tolva
