// Every kernel this CPU runs, interleaved and planar, for either order of a
// component's bytes, truncating and rounding, over one warm 1 MiB chunk (the driver's chunk),
// reported in bytes of input per second.

#include "pack.hpp"
#include "pack_planes.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t chunk_bytes = 1048576;

std::vector<unsigned char> random_input(std::size_t bytes) {
  std::vector<unsigned char> in(bytes);
  std::mt19937_64 rng(1);
  for (auto& b : in) {
    b = static_cast<unsigned char>(rng());
  }
  return in;
}

// Decimal gigabytes of input per second (SetBytesProcessed would count in GiB).
void count_input(benchmark::State& state, std::size_t bytes) {
  state.counters["input_GB"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(bytes) / 1e9,
                         benchmark::Counter::kIsRate);
}

void pack_one_chunk(benchmark::State& state, bitrell::PackChunk pack_chunk) {
  const std::vector<unsigned char> in = random_input(chunk_bytes);
  std::vector<unsigned char> out(chunk_bytes / 2);
  for (auto _ : state) {
    pack_chunk(in.data(), chunk_bytes / bitrell::group_bytes, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  count_input(state, chunk_bytes);
}

// A chunk's worth of pixels from three planes, a third of the chunk each.
void pack_planes_chunk(benchmark::State& state, bitrell::PackPlanes pack_planes) {
  constexpr std::size_t pixels = chunk_bytes / 6;
  const std::vector<unsigned char> in = random_input(6 * pixels);
  std::vector<unsigned char> out(4 * pixels);
  for (auto _ : state) {
    pack_planes(in.data(), in.data() + 2 * pixels, in.data() + 4 * pixels, pixels, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  count_input(state, 6 * pixels);
}

} // namespace

int main(int argc, char** argv) {
  // Each kernel for big-endian components, then for little-endian ones (_le);
  // each truncating, then rounding (_round), then mapping to video range (_video).
  for (const auto rounding :
       {bitrell::Rounding::truncate, bitrell::Rounding::nearest, bitrell::Rounding::video}) {
    for (const auto order : {bitrell::ByteOrder::big, bitrell::ByteOrder::little}) {
      const char* const coding = rounding == bitrell::Rounding::nearest ? "_round"
                                 : rounding == bitrell::Rounding::video ? "_video"
                                                                        : "";
      const std::string suffix =
          std::string(order == bitrell::ByteOrder::little ? "_le" : "") + coding;
      for (const bitrell::PackKernel& kernel : bitrell::supported_kernels(order, rounding)) {
        benchmark::RegisterBenchmark(("pack_chunk/" + std::string(kernel.name) + suffix).c_str(),
                                     pack_one_chunk, kernel.pack_chunk);
      }
      for (const bitrell::PlanesKernel& kernel :
           bitrell::supported_plane_kernels(order, rounding)) {
        benchmark::RegisterBenchmark(("pack_planes/" + std::string(kernel.name) + suffix).c_str(),
                                     pack_planes_chunk, kernel.pack_planes);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
