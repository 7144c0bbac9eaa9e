// Loading a module through a byte source and telling the outcome in the library's codes and
// words, shared by the loads from memory, callbacks and files.
#pragma once

#include "lib/library_records.h"

// What the source itself saw: a read that failed (rather than ended), and the system's code.
struct SourceStatus {
    int32_t failed;      // 1: a read failed; the load fails with DBMOD_ERROR_READ
    int32_t systemError; // errno of that failure (file loads), else 0
};

// Loads the module source delivers. report (may be null) and error (may be null) receive
// the outcome; null on failure.
dbmod_module *LoadFromSource(const ByteSource *source, const SourceStatus *status,
                             dbmod_load_report *report, int *error);

// Fails a load before the loader ran (a bad argument, a file that cannot be opened).
void RefuseLoad(dbmod_load_report *report, int *error, int code, const char *message,
                const char *detail, int systemError);
