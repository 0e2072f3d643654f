#include "release_census.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<const void*> watched{nullptr};
std::atomic<int> watchedReleases{0};
std::atomic<long> allReleases{0};

// Blocks given back while watching, not yet freed. A fixed array: operator
// delete must not allocate.
constexpr std::size_t kHeldCapacity = 4096;
void* held[kHeldCapacity];
std::size_t heldCount = 0;
bool holding = false;

void* allocate(std::size_t size)
{
    return std::malloc(size == 0 ? 1 : size);
}

void release(void* block) noexcept
{
    if (!block)
        return;
    ++allReleases;
    if (block == watched.load())
        ++watchedReleases;
    if (holding && heldCount < kHeldCapacity) {
        held[heldCount++] = block;
        return;
    }
    std::free(block);
}

} // namespace

namespace census {

void watch(const void* block)
{
    watchedReleases = 0;
    watched = block;
    holding = true;
}

void stopWatching()
{
    holding = false;
    watched = nullptr;
    for (std::size_t i = 0; i < heldCount; ++i)
        if (std::find(held, held + i, held[i]) == held + i)
            std::free(held[i]);
    heldCount = 0;
}

int releasesOfWatched() { return watchedReleases; }

long releases() { return allReleases; }

} // namespace census

// Every form that allocates a plain block, so that whatever this program
// frees through operator delete it allocated through malloc. The array forms
// of the library call these.
void* operator new(std::size_t size)
{
    for (;;) {
        if (void* block = allocate(size))
            return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
