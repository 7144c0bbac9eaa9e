// A host file as a byte source: how the bytes of a file opened through the host reach the
// loader and the stream's probe.
#pragma once

#include "module/byte_source.h"

// A source that reads handle (from OpenHostFile) through the host's Read; the handle stays
// the caller's to close.
ByteSource MakeHostFileSource(void *handle);

// ReadSourceFully over handle's host file source: reads until length bytes have arrived or a
// read delivers less than 1 byte; a count above what was asked counts as what was asked.
// Returns the bytes read, 0 to length.
int32_t ReadHostFileFully(void *handle, void *buffer, int32_t length);
