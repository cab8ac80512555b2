#pragma once
// Shared by the benchmarks that time each iteration themselves (State::SetIterationTime):
// registering such a case and running what the command line selects.
#include <benchmark/benchmark.h>

namespace terrakit::bench {

// `run` as a case named `name` of `iterations` iterations, reported in milliseconds.
inline void registerManualTime(const char* name, void (*run)(benchmark::State&), int iterations) {
  benchmark::RegisterBenchmark(name, run)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
}

// Runs the registered cases with the command line's benchmark options.
inline void runRegistered(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

}  // namespace terrakit::bench
