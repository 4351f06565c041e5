// The benchmarks' main. Their results go to std::cout, which a pipe buffers
// until the process ends; a benchmark whose guest world outlives main may end
// the process before the stream is flushed at exit, and a log lost that way
// reads as a benchmark that printed nothing. So they are flushed here.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::cout.flush();
  std::fflush(stdout);
  return 0;
}
