#pragma once

// Replaces the global operator new/delete of the benchmark executable that includes this header
// (include it in exactly one source file) with versions that count allocations, so a benchmark
// can show that its steady state allocates nothing.

#include <cstddef>
#include <cstdlib>
#include <new>

// Allocations made so far by this program. The benchmarks run on one thread.
inline std::size_t allocations = 0;

void *operator new(std::size_t size)
{
    ++allocations;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
