// What a harness does when a component breaks one of its promises: says which (a printf format
// and its arguments) and aborts, so that libFuzzer keeps the input and the corpus replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                 \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "broken promise: " __VA_ARGS__);                        \
      std::fprintf(stderr, "\n  (%s at %s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

// For a harness's own checks that run after every step: libFuzzer's comparison tracing there
// only costs time (it is the component's branches that should guide the fuzzer, not the
// harness's loops over guard bytes).
#if defined(__clang__)
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_UNTRACED
#endif
