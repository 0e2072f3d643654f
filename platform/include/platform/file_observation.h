// What the file functions changed, shown to a host: Windows has no such
// hook; a host uses it to learn where a module put a file it handed over,
// and which folders the module made on the way, without knowing the module's
// rules.
//
// While an observer is set on a thread, every successful CreateDirectoryA on
// that thread reports the folder it created, and every successful MoveFileA
// or MoveFileExA the file's old and new name, whether an existing file was
// replaced, and whether the move copied across file systems. Failed calls,
// and calls on other threads, report nothing. Paths are in POSIX form ('\'
// read as '/'), otherwise as the caller gave them (relative ones stay
// relative). The observer runs on the calling thread, inside the call,
// after the change is made; it must not call the file functions itself.
//
// Thread-safety: each thread has its own observer; setting one on a thread
// affects no other. Without an observer the file functions pay one
// thread-local load.
#ifndef PLATFORM_FILE_OBSERVATION_H
#define PLATFORM_FILE_OBSERVATION_H

#include <windows.h>

typedef enum PlatformFileChangeKind {
    PLATFORM_FOLDER_CREATED = 1, // `path` is the new folder
    PLATFORM_FILE_MOVED = 2,     // `source` now has the name `path`
} PlatformFileChangeKind;

typedef struct PlatformFileChange {
    PlatformFileChangeKind kind;
    const char* path;   // the folder created, or the file's new name
    const char* source; // a move's old name; NULL for a folder
    BOOL replaced;      // a move replaced an existing file at `path`
    BOOL copied;        // a move across file systems, done as copy and delete
} PlatformFileChange;

// The strings of `change` live until the observer returns.
typedef void (*PlatformFileChangeObserver)(const PlatformFileChange* change, void* context);

// Sets the calling thread's observer, or with NULL removes it.
PLATFORM_API void PlatformObserveFileChanges(PlatformFileChangeObserver observer, void* context);

#endif // PLATFORM_FILE_OBSERVATION_H
