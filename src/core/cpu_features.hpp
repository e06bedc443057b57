#pragma once

// What the CPU can run, as the packing kernels need to know it: on x86-64, the
// CPUID and XCR0 bits that allow each vector kernel. Detection is kept apart from
// the decision, so that every combination of reported bits can be tested on any
// machine.

#include <cstdint>
#include <vector>

namespace bitrell {

/// What an x86-64 CPU reports of itself: CPUID leaf 1's ECX, leaf 7 (sub-leaf 0)'s
/// EBX, and XCR0, the register state that the operating system saves (0 unless
/// leaf 1 reports OSXSAVE).
struct X86Cpuid {
  std::uint32_t leaf1_ecx = 0;
  std::uint32_t leaf7_ebx = 0;
  std::uint64_t xcr0 = 0;
};

/// Which vector kernels a CPU that reports `cpuid` can run. A plain function of the
/// reported bits, so that every combination can be tested on any machine.
struct X86Features {
  bool ssse3 = false;
  bool avx2 = false;
  bool avx512bw = false;
};
X86Features x86_features(const X86Cpuid& cpuid) noexcept;

#if defined(__x86_64__) || defined(_M_X64)
/// What this CPU reports; only on x86-64.
X86Cpuid read_x86_cpuid() noexcept;
#endif

/// A family of packing kernels, by the instruction set it is written for.
enum class KernelFamily { neon, avx512bw, avx2, ssse3, scalar };

/// Its name, as the kernel lists and the benchmarks give it.
const char* family_name(KernelFamily family) noexcept;

/// The families that this build has and this CPU can run, fastest first,
/// scalar (every build's, every CPU's) last.
std::vector<KernelFamily> runnable_families();

} // namespace bitrell
