#include "cpu_features.hpp"

#include "kernel_targets.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace bitrell {

namespace {

// The bits that CPUID and XCR0 report, as Intel's manual numbers them.
constexpr std::uint32_t leaf1_ssse3 = 1u << 9;
constexpr std::uint32_t leaf1_osxsave = 1u << 27;
constexpr std::uint32_t leaf1_avx = 1u << 28;
constexpr std::uint32_t leaf7_avx2 = 1u << 5;
constexpr std::uint32_t leaf7_avx512f = 1u << 16;
constexpr std::uint32_t leaf7_avx512bw = 1u << 30;
constexpr std::uint64_t xcr0_ymm = 0x06; // SSE and AVX state
constexpr std::uint64_t xcr0_zmm = 0xe6; // and opmask, upper ZMM0-15, ZMM16-31 state

} // namespace

X86Features x86_features(const X86Cpuid& cpuid) noexcept {
  const auto has = [](auto bits, auto wanted) { return (bits & wanted) == wanted; };
  // AVX state is usable only if the operating system saves it (OSXSAVE, XCR0).
  const bool os_saves_ymm = has(cpuid.leaf1_ecx, leaf1_osxsave) && has(cpuid.xcr0, xcr0_ymm);
  const bool os_saves_zmm = os_saves_ymm && has(cpuid.xcr0, xcr0_zmm);
  X86Features features;
  features.ssse3 = has(cpuid.leaf1_ecx, leaf1_ssse3);
  features.avx2 =
      os_saves_ymm && has(cpuid.leaf1_ecx, leaf1_avx) && has(cpuid.leaf7_ebx, leaf7_avx2);
  // AVX-512F alone is not enough: the kernel's byte shuffles are AVX-512BW.
  features.avx512bw = features.avx2 && os_saves_zmm && has(cpuid.leaf7_ebx, leaf7_avx512f) &&
                      has(cpuid.leaf7_ebx, leaf7_avx512bw);
  return features;
}

#if defined(__x86_64__) || defined(_M_X64)
X86Cpuid read_x86_cpuid() noexcept {
  X86Cpuid cpuid;
#if defined(_MSC_VER) && !defined(__clang__)
  int regs[4];
  __cpuid(regs, 0);
  const int max_leaf = regs[0];
  __cpuid(regs, 1);
  cpuid.leaf1_ecx = static_cast<std::uint32_t>(regs[2]);
  if (max_leaf >= 7) {
    __cpuidex(regs, 7, 0);
    cpuid.leaf7_ebx = static_cast<std::uint32_t>(regs[1]);
  }
  if ((cpuid.leaf1_ecx & leaf1_osxsave) != 0) {
    cpuid.xcr0 = _xgetbv(0);
  }
#else
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    cpuid.leaf1_ecx = ecx;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) { // 0 if leaf 7 is absent
    cpuid.leaf7_ebx = ebx;
  }
  if ((cpuid.leaf1_ecx & leaf1_osxsave) != 0) {
    // xgetbv by its encoding, so that no function needs the xsave target.
    __asm__(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    cpuid.xcr0 = static_cast<std::uint64_t>(edx) << 32 | eax;
  }
#endif
  return cpuid;
}
#endif

const char* family_name(KernelFamily family) noexcept {
  switch (family) {
  case KernelFamily::neon:
    return "neon";
  case KernelFamily::avx512bw:
    return "avx512bw";
  case KernelFamily::avx2:
    return "avx2";
  case KernelFamily::ssse3:
    return "ssse3";
  case KernelFamily::scalar:
    break;
  }
  return "scalar";
}

std::vector<KernelFamily> runnable_families() {
  std::vector<KernelFamily> families;
#ifdef BITRELL_NEON_KERNEL
  families.push_back(KernelFamily::neon);
#endif
#ifdef BITRELL_X86_KERNELS
  const X86Features cpu = x86_features(read_x86_cpuid());
  if (cpu.avx512bw) {
    families.push_back(KernelFamily::avx512bw);
  }
  if (cpu.avx2) {
    families.push_back(KernelFamily::avx2);
  }
  if (cpu.ssse3) {
    families.push_back(KernelFamily::ssse3);
  }
#endif
  families.push_back(KernelFamily::scalar);
  return families;
}

} // namespace bitrell
