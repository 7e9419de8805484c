#pragma once

// What the fuzz targets share: a check that stops the run with a message when a property of
// the code under test does not hold (libFuzzer then keeps the input that broke it).

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__,      \
                #condition);                                                                      \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
