// Compiler and allocator specifics in one place: aligned allocation, prefetch hints, processor
// feature tests, function attributes. Everything else calls these, never the builtins or
// std::aligned_alloc directly, so that a compiler or C library without them (the Windows
// build) changes this header only.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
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

// A hint that the bytes at p will be read soon; no effect on what the program does.
inline void PrefetchBytes(const void* p) { __builtin_prefetch(p); }

#if defined(__x86_64__)
// Processor features of the folded CRC-32 (x86-64 only).
inline bool CpuHasCarrylessMultiply() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}
inline bool CpuHasWideCarrylessMultiply() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}
#endif

}  // namespace vlr

// A function compiled for processor features beyond the baseline, e.g.
// VLR_TARGET("pclmul,sse2"); callers check the features first.
#define VLR_TARGET(features) __attribute__((target(features)))
// printf-style argument checks: the format is argument f, the values start at argument a.
#define VLR_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
