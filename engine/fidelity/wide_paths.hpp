// The engine's busiest loops built twice, for AVX2 and for any x86-64, the
// machine choosing once at start which to run. Their sums are integers (or
// floats holding integers exactly, without fused multiply-adds either way),
// so both give the same bytes: only the width of the registers differs.
// Elsewhere (other compilers and targets, the page's WebAssembly, under the
// sanitizers, whose start the loader's choosing function would run before)
// one build.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define LINPAL7_WIDE_PATHS __attribute__((target_clones("avx2", "default")))
#else
#define LINPAL7_WIDE_PATHS
#endif
