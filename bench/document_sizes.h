#pragma once

#include <benchmark/benchmark.h>

namespace tolva {

// The sizes every hot path is measured at, 1,000 to 100,000 lines or entries,
// with the growth fitted so that anything worse than linear shows.
inline void AtDocumentSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

}  // namespace tolva
