// The DBM0 reader: loads a whole module from a byte source, with what it saw of the file.
#pragma once

#include "module/byte_source.h"
#include "module/module.h"

enum LoadError : int32_t {
    LoadOk = 0,         // never stored through errorOut
    LoadOpenFailed = 1, // the file could not be opened (only loads that open one report it)
    LoadNoMemory = 2,   // an allocation failed (or the cell budget was exceeded)
    LoadBadData = 3,    // the data breaks a rule of the format
    LoadBadVersion = 4, // the version byte is neither 2 nor 3
    LoadReadFailed = 5, // a read delivered nothing, or a skip came up short
    LoadNoInfo = 6,     // a chunk that needs INFO came before it, or there was no INFO
};

// The first four bytes of every module file.
constexpr char ModuleMagic[4] = {'D', 'B', 'M', '0'};

// Where the file ended short of what the loader asked for (LoadReport fileEnd).
enum LoadFileEnd : int32_t {
    LoadEndNotSeen = 0,      // every read got what it asked (or the file ended between chunks)
    LoadEndInFileHeader = 1, // inside the 8-byte file header
    LoadEndInChunkHeader = 2,
    LoadEndInChunk = 3, // inside the content of chunk endChunk
};

enum : int32_t { LoadReportSamples = 255 }; // the most sample entries a module has

// What one load saw of the file, for callers that explain a failure or describe the file
// without reading it again. Filled on success and on failure, as far as the load got.
struct LoadReport {
    uint8_t header[8];      // the file header as read; bytes beyond headerBytes are 0
    int32_t headerBytes;    // bytes of the header the file held, 0..8; 0 = an empty file
    int32_t fileEnd;        // LoadFileEnd: the first read that came up short
    uint8_t endChunk[4];    // id of the chunk the file ended inside (fileEnd LoadEndInChunk)
    uint8_t failedChunk[4]; // id of the chunk whose reading failed; 0 0 0 0 when the header
                            // or the end checks failed, or nothing did
    int32_t sampleCount;    // entries of sampleWidths, 0..255: the sample entries read of the
                            // last SMPL chunk
    uint8_t sampleWidths[LoadReportSamples]; // stored bytes per value of each entry: 1, 2 or
                                             // 4; 0 for an empty sample whose flags name none
};

// Byte accounting of the chunk being read, shared by the chunk handlers.
struct ChunkState {
    int32_t size;       // the chunk's size field; negative counts as no content
    int32_t consumed;   // content bytes of this chunk read so far
    LoadReport *report; // told where the file ends inside this chunk; null for no report
    uint8_t id[4];      // the chunk's id, for the report
};

// Loads a module from the bytes source delivers, read once from its current position to its
// end. Returns the module, owned by the caller, or null with the LoadError stored through
// errorOut when given (never LoadOpenFailed). Fills report, when not null, with what the load
// saw of the file, on success and on failure. Keeps nothing between calls: loads from
// different sources may run at once on different threads. The source is only read, never
// closed.
Module *LoadModuleFromSource(const ByteSource *source, int32_t *errorOut, LoadReport *report);
