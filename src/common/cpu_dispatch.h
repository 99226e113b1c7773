#pragma once
// A few hot loops are compiled twice, for AVX2 and for any x86-64 processor,
// and each call runs the copy that the processor can take. The body is
// written once, as an always-inlined function NAME_body, and
//
//   VANTILO_AVX2_VARIANTS(void, widen_row, (const std::uint8_t* src, std::size_t n), (src, n))
//
// defines widen_row with those parameters on top of it. Windows executables
// get the one generic version, which computes the same results.
//
// The processor's features are read from what the dynamic loader found at
// start (glibc's <sys/platform/x86.h>), when first asked. GCC's own
// mechanism for this, target_clones, has libgcc examine the processor again
// while the program loads, with a dozen CPUID instructions; on a virtual
// machine each of those traps to the hypervisor, and together they cost
// about 40 µs of every start, four per cent of a vantilo-cli call that reads
// one header.

// Any C library header tells whether the library is glibc; this one costs
// nothing.
#include <climits>

#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__)
#if defined(__clang__) && defined(__STRICT_ANSI__)
// The header declares its inline functions with C's _Bool, which clang takes
// in C++ only with GNU extensions; bool is the same type.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define VANTILO_CPU_FEATURES_FROM_LOADER 1
#endif

namespace vantilo::cpu {

// Whether the processor and the system let the program use these
// instructions. The answers are kept after the first call.
#if defined(VANTILO_CPU_FEATURES_FROM_LOADER)
inline bool has_avx2() {
    static const bool active = CPU_FEATURE_ACTIVE(AVX2);
    return active;
}
inline bool has_sse41() {
    static const bool active = CPU_FEATURE_ACTIVE(SSE4_1);
    return active;
}
#elif defined(__x86_64__)
inline bool has_avx2() { return false; }
inline bool has_sse41() {
    static const bool supported = __builtin_cpu_supports("sse4.1");
    return supported;
}
#else
inline bool has_avx2() { return false; }
inline bool has_sse41() { return false; }
#endif

}  // namespace vantilo::cpu

#if defined(VANTILO_CPU_FEATURES_FROM_LOADER)
#define VANTILO_AVX2_VARIANTS(type, name, params, args)                          \
    [[gnu::target("avx2")]] type name##_avx2 params { return name##_body args; } \
    type name params { return ::vantilo::cpu::has_avx2() ? name##_avx2 args : name##_body args; }
#else
#define VANTILO_AVX2_VARIANTS(type, name, params, args) \
    type name params { return name##_body args; }
#endif
