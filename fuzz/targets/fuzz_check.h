// What every fuzz target reports a finding with: a broken expectation prints what broke and aborts,
// which libFuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define VX_FUZZ_CHECK(condition, what)                                                        \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "finding: %s (%s, %s:%d)\n", what, #condition, __FILE__, __LINE__); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)
