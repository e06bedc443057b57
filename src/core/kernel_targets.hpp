#pragma once

// Which vector kernels this build has, for the files that define them.
//
// x86-64 kernels are each compiled for their own instruction set with a
// function attribute and chosen at run time, so the binary still runs on any
// x86-64 CPU. 64-bit Arm has NEON kernels; other targets, and builds with
// BITRELL_SCALAR_ONLY, have the scalar kernels alone.
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(BITRELL_SCALAR_ONLY)
#define BITRELL_X86_KERNELS 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#define BITRELL_TARGET(isa)
#else
#define BITRELL_TARGET(isa) __attribute__((target(isa)))
#endif
#endif

// On 64-bit Arm, NEON is part of the base instruction set: its kernels need no
// check at run time. They assume little-endian lanes, the usual byte order there.
#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(BITRELL_SCALAR_ONLY) &&                \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define BITRELL_NEON_KERNEL 1
#include <arm_neon.h>
#endif
