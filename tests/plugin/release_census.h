// The test program's global operator new and delete, replaced by ones that
// count the blocks given back, so a test can see how often an object was
// destroyed and freed. While a block is watched, every block given back is
// held instead of freed (up to a bound), so that a second destruction of the
// watched object finds its memory as the first one left it and is counted,
// not a crash or a sanitizer report. Only code linked into this program is
// counted: a module loaded at run time may bring its own operators.
//
// Not thread-safe: watch on one thread while no other allocates.
#ifndef TESTS_PLUGIN_RELEASE_CENSUS_H
#define TESTS_PLUGIN_RELEASE_CENSUS_H

namespace census {

// Counts from now on how often the block at `block` is given back, and holds
// what is given back.
void watch(const void* block);
// Stops watching and frees every block held, once.
void stopWatching();
// Times the watched block was given back since watch().
int releasesOfWatched();
// Blocks given back by the whole program so far.
long releases();

} // namespace census

#endif // TESTS_PLUGIN_RELEASE_CENSUS_H
