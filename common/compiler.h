// Compiler and allocator specifics in one place: aligned allocation, prefetch hints, processor
// feature tests, function attributes. Everything else calls these, never the builtins or
// std::aligned_alloc directly, so that a compiler or C library without them (the Windows
// build) changes this header only.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vlr {

// `size` bytes aligned to `alignment` (a power of two; size a multiple of it), nullptr when
// out of memory. Only FreeAligned frees them.
inline void* AllocateAligned(std::size_t alignment, std::size_t size) {
#if defined(_WIN32)
  return _aligned_malloc(size, alignment);
#else
  return std::aligned_alloc(alignment, size);
#endif
}

inline void FreeAligned(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

// A large block read at random (a model of many MiB): aligned to 2 MiB and, where the
// system has them on request, backed by huge pages, which spares the processor most of its
// address translation misses. The pages are still touched only as they are used. nullptr
// when out of memory; only FreeLarge frees it.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;
inline void* AllocateLarge(std::size_t size) {
  const std::size_t rounded = (size + kLargePage - 1) & ~(kLargePage - 1);
  void* p = AllocateAligned(kLargePage, rounded);
#if defined(MADV_HUGEPAGE)
  if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}
inline void FreeLarge(void* p) { FreeAligned(p); }

// Eight signed 16-bit lanes handled as one value (an SSE2 register on x86-64, plain code
// where the target has no vectors); comparisons give all ones in a lane where they hold
// (signed, as SSE2 compares). Loaded and stored with std::memcpy, so the arrays behind it
// need no particular alignment.
using I16x8 = short __attribute__((vector_size(16)));

// A hint that the bytes at p will be read soon; no effect on what the program does.
inline void PrefetchBytes(const void* p) { __builtin_prefetch(p); }

#if defined(__x86_64__)
// Processor features of the folded CRC-32 (x86-64 only), read with CPUID itself: the
// compiler's feature test would link libgcc's whole processor model (some 5 KB of the
// module) for these four bits.
inline bool CpuHasCarrylessMultiply() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}
// AVX2 and the 256-bit carry-less multiply, with the system saving the YMM registers.
inline bool CpuHasWideCarrylessMultiply() {
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
    return false;
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6) return false;  // XMM and YMM state enabled
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0 &&
         (c & bit_VPCLMULQDQ) != 0;
}
#endif

}  // namespace vlr

// A function compiled for processor features beyond the baseline, e.g.
// VLR_TARGET("pclmul,sse2"); callers check the features first.
#define VLR_TARGET(features) __attribute__((target(features)))
// printf-style argument checks: the format is argument f, the values start at argument a.
#define VLR_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
