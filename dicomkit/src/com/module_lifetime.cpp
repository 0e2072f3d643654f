// Live-object and lock counts; see module_lifetime.h.
#include "module_lifetime.h"

#include <atomic>

namespace dicomkit {

namespace {

// The two counts moduleIdle reads, changed only through the four functions below; relaxed ordering
// keeps each count exact but orders nothing else.
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};

} // namespace

void objectCreated() { liveObjects.fetch_add(1, std::memory_order_relaxed); }
void objectDestroyed() { liveObjects.fetch_sub(1, std::memory_order_relaxed); }
void serverLocked() { serverLocks.fetch_add(1, std::memory_order_relaxed); }
void serverUnlocked() { serverLocks.fetch_sub(1, std::memory_order_relaxed); }

// Idle only when both counts are zero: one live object and no lock gives false, so DllCanUnloadNow
// answers S_FALSE.
bool moduleIdle() { return liveObjects.load() == 0 && serverLocks.load() == 0; }

} // namespace dicomkit
