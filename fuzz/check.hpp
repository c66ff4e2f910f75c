#pragma once
// A property that must hold for every input: when it does not, the input is
// a finding, so stop loudly (libFuzzer saves the input; the replay test fails).
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                                      \
  do {                                                                                              \
    if (!(cond)) {                                                                                  \
      std::fprintf(stderr, "%s:%d: property violated: %s (%s)\n", __FILE__, __LINE__, what, #cond); \
      std::abort();                                                                                 \
    }                                                                                               \
  } while (0)
