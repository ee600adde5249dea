#pragma once
// Counting the heap allocations a piece of code makes, for the tests that
// hold a sweep or a read to none. malloc, calloc and realloc themselves are
// replaced (glibc's allocator is replaceable), so C library calls that
// allocate behind our back are counted too. A test that uses this lists
// malloc_count.cpp among its own sources, so that the replacements link.

namespace kelvara::test {

// Under the address sanitizer the sanitizer owns malloc: nothing is counted.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool MALLOC_COUNTED = false;
#else
inline constexpr bool MALLOC_COUNTED = true;
#endif

// Counting runs from start to stop; stop gives the allocations in between.
void start_counting_allocations();
int stop_counting_allocations();

}  // namespace kelvara::test
