// Every kernel this CPU runs, for either order of a component's bytes, over one
// warm 1 MiB chunk (the driver's chunk), reported in bytes of input per second.

#include "pack.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t chunk_bytes = 1048576;

void pack_one_chunk(benchmark::State& state, bitrell::PackChunk pack_chunk) {
  std::vector<unsigned char> in(chunk_bytes);
  std::mt19937_64 rng(1);
  for (auto& b : in) {
    b = static_cast<unsigned char>(rng());
  }
  std::vector<unsigned char> out(chunk_bytes / 2);
  for (auto _ : state) {
    pack_chunk(in.data(), chunk_bytes / bitrell::group_bytes, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Decimal gigabytes of input per second (SetBytesProcessed would count in GiB).
  state.counters["input_GB"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * chunk_bytes / 1e9, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv) {
  // Each kernel for big-endian components, then for little-endian ones (_le).
  for (const auto order : {bitrell::ByteOrder::big, bitrell::ByteOrder::little}) {
    const std::string suffix = order == bitrell::ByteOrder::little ? "_le" : "";
    for (const bitrell::PackKernel& kernel : bitrell::supported_kernels(order)) {
      benchmark::RegisterBenchmark(("pack_chunk/" + std::string(kernel.name) + suffix).c_str(),
                                   pack_one_chunk, kernel.pack_chunk);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
