#pragma once
// The main of a benchmark whose rows are compared with each other: rounds of
// the rows are interleaved at random, so that load changes on a shared machine
// spread over all of them; compare the medians.
#include <benchmark/benchmark.h>

#include <vector>

namespace bench_support {

inline int interleaved_main(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (reporter != nullptr) benchmark::RunSpecifiedBenchmarks(reporter);
  else benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
