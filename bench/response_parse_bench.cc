// How the parse of an order confirmation grows with the number of its lines.
#include <benchmark/benchmark.h>

#include "messages/tolva_messages.h"

#include "bench/document_sizes.h"

#include <string>

#include "server/tolva_order_classes.h"

namespace tolva {
namespace {

// A confirmation answer of line_count numbered lines whose last one passes
// the check-text test.
std::string ConfirmationAnswer(int64_t line_count) {
  std::string text = "resultcode=1\r\nresultmessage=ok\r\nchecksum1=" + std::to_string(line_count) + "\r\n";
  for (int64_t n = 1; n <= line_count; ++n) {
    text += "line" + std::to_string(n) + "=POS " + std::to_string(n) + " ARTICLE 000000000012345\r\n";
  }
  text += "checksum2=000000000012345";
  return text;
}

void BM_ParseConfirmation(benchmark::State& state) {
  const int64_t line_count = state.range(0);
  const std::string text = ConfirmationAnswer(line_count);
  const TTolvaMessages catalogue("");
  for (auto _ : state) {
    // The record takes the answer over, as it takes the one of a post.
    state.PauseTiming();
    std::string answer = text;
    state.ResumeTiming();
    TOCResult record(catalogue);
    record.ParseResponse(std::move(answer));
    if (record.ResultCode != 1 || static_cast<int64_t>(record.Lines.size()) != line_count) {
      state.SkipWithError("the document did not parse");
      break;
    }
    benchmark::DoNotOptimize(record.Lines.SavedSize());
  }
  state.SetComplexityN(line_count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_ParseConfirmation)->Apply(AtDocumentSizes);

}  // namespace
}  // namespace tolva
