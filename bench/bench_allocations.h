// Counts every heap allocation of a benchmark program, so that code that
// must not allocate shows it. Included by exactly one source file of each
// benchmark program that wants it (it replaces the global operator new).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long> g_allocations{0};

__attribute__((noinline)) void *operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Kept out of line: inlined into a caller, the compiler would see free() of
// a pointer from operator new and warn about a mismatch that is not one.
__attribute__((noinline)) void operator delete(void *p) noexcept
{
    free(p);
}
__attribute__((noinline)) void operator delete(void *p, size_t) noexcept
{
    free(p);
}
