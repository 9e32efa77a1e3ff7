// The cost of the run log: entries of 1,000 to 100,000 in a row, each handed
// to the operating system before WriteEntry returns, into a log file in a
// temporary directory.
#include <benchmark/benchmark.h>

#include "bench/document_sizes.h"

#include <memory>
#include <string>

#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "platform/env.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

void BM_WriteLogEntries(benchmark::State& state) {
  const int64_t entry_count = state.range(0);
  testing::TempDir dir;
  const TTolvaMessages catalogue(
      "[DE]\nSuccUp=Die Bestelldatei wurde erfolgreich hochgeladen:\nSON=Systembestellnummer:\n");
  const std::string argument = "4711_A.txt";
  for (auto _ : state) {
    TTolvaLog log(Env::Default(), catalogue);
    log.Open(dir.path() + "run.log");
    for (int64_t n = 0; n < entry_count; ++n) {
      log.WriteEntry(LogLevel::kInfo, n % 2 ? "SuccUp" : "SON", argument, n % 2 != 0, 1);
    }
  }
  state.SetComplexityN(entry_count);
  state.SetItemsProcessed(state.iterations() * entry_count);
}

BENCHMARK(BM_WriteLogEntries)->Apply(AtDocumentSizes);

}  // namespace
}  // namespace tolva
