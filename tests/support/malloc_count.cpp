/*
 * Two atomic globals gate and tally allocation calls. start zeroes the count before opening the
 * gate, so nothing from before is counted. stop closes the gate and reads the total. While the
 * gate is open, each replacement adds one and then hands the request on.
 */
#include "tests/support/malloc_count.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

namespace kelvara::test {

void start_counting_allocations()
{
    allocations = 0;
    counting = true;
}

int stop_counting_allocations()
{
    counting = false;
    return allocations.load();
}

}  // namespace kelvara::test

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
// glibc's own allocator entry points; calling these instead of malloc keeps the replacements from
// recursing into themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

void* malloc(std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_realloc(pointer, size);
}
}
#endif
