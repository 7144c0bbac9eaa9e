// Where the loader takes a module file's bytes from: a sequential reader given by its caller
// (a host file, bytes in memory, a program's callbacks), so that the loader keeps no state of
// its own beyond one load and several loads can run at once.
#pragma once

#include "base/c_library.h"

// A sequential reader of a module file's bytes.
struct ByteSource {
    void *context; // the reader's own state, passed to read
    // Reads up to length (>= 1) bytes into buffer; returns the bytes delivered, 1..length;
    // 0 or a negative value when nothing more can be read (the loader treats both as the
    // end of the data). A count above length counts as length.
    int32_t (*read)(void *context, void *buffer, int32_t length);
};

// A source over bytes in memory: the reader's state, kept by the caller for as long as the
// source is read.
struct MemorySource {
    const uint8_t *data; // the bytes, not owned; may be null when size is 0
    size_t size;         // bytes at data
    size_t position;     // bytes delivered so far, 0..size
};

// Makes memory a reader of size bytes at data (none when data is null), from the first byte,
// and returns the source that reads through it. Neither data nor memory is copied: both must
// outlive the reads.
ByteSource MakeMemorySource(MemorySource *memory, const void *data, size_t size);

// Reads until length bytes arrived or a read delivers less than 1 byte, so that a source
// handing out data in pieces looks like one that delivers it whole; a count above what was
// asked counts as what was asked. Returns the bytes read, 0..length (0 for a length below 1,
// and for a null source or read function, which deliver nothing).
int32_t ReadSourceFully(const ByteSource *source, void *buffer, int32_t length);
