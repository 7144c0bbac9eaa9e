// The DBM0 reader: loads a whole module through the host's file functions.
#pragma once

#include "module/module.h"

enum LoadError : int32_t {
    LoadOk = 0,         // never stored through errorOut
    LoadOpenFailed = 1, // the host could not open the file
    LoadNoMemory = 2,   // an allocation failed (or the cell budget was exceeded)
    LoadBadData = 3,    // the data breaks a rule of the format
    LoadBadVersion = 4, // the version byte is neither 2 nor 3
    LoadReadFailed = 5, // a read delivered nothing, or a skip came up short
    LoadNoInfo = 6,     // a chunk that needs INFO came before it, or there was no INFO
};

// Byte accounting of the chunk being read, shared by the chunk handlers.
struct ChunkState {
    int32_t size;     // the chunk's size field; negative counts as no content
    int32_t consumed; // content bytes of this chunk read so far
};

// Loads the module at path (opened with adapterName, which may be null). Returns the module,
// owned by the caller, or null with the LoadError stored through errorOut when given.
Module *LoadModule(const char *path, int32_t *errorOut, const char *adapterName);
