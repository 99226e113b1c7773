#pragma once
// VANTILO_AVX2_CLONES before a function compiles it twice, for AVX2 and for
// any x86-64 processor, and picks one when the program loads (GNU ifunc).
// Windows executables have no ifunc: they get the one generic version, which
// computes the same results.

#if defined(__x86_64__) && defined(__ELF__)
#define VANTILO_AVX2_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define VANTILO_AVX2_CLONES
#endif
