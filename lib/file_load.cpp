// Loading a module file with stdio: the only part of the library that uses the system beyond
// memory and strings (a build without files leaves this file out).
#include <errno.h>
#include <stdio.h>

#include "lib/module_load.h"

namespace {

// The state of a load from a file.
struct FileSource {
    FILE *file;          // open for reading, closed by the load
    SourceStatus status; // a failed read and its errno
    int32_t reads;       // reads made so far, 0 or more
    int32_t folder;      // 1: the first read found a folder (the load then fails), else 0
};

// The ByteSource read of a file (context: its FileSource): up to length bytes into buffer.
// Returns the bytes read, 0 at the end, after a failure (noted in the status) or a folder.
int32_t ReadFile(void *context, void *buffer, int32_t length) {
    FileSource *source = static_cast<FileSource *>(context);
    if (source->status.failed != 0 || source->folder != 0) return 0;
    const size_t got = fread(buffer, 1, size_t(length), source->file);
    source->reads += 1;
    if (got == 0 && ferror(source->file) != 0) {
        // A folder opens, but its first read fails.
        if (errno == EISDIR && source->reads == 1) {
            source->folder = 1;
        } else {
            source->status.failed = 1;
            source->status.systemError = errno;
        }
        return 0;
    }
    return int32_t(got);
}

} // namespace

dbmod_module *dbmod_load_file_report(const char *path, dbmod_load_report *report) {
    if (path == nullptr) {
        RefuseLoad(report, nullptr, DBMOD_ERROR_ARGUMENT, "no path given", nullptr, 0);
        return nullptr;
    }
    FileSource file = {fopen(path, "rb"), {0, 0}, 0, 0};
    if (file.file == nullptr) {
        const int code = errno;
        RefuseLoad(report, nullptr, DBMOD_ERROR_OPEN, "cannot be opened: ", strerror(code), code);
        return nullptr;
    }
    const ByteSource source = {&file, &ReadFile};
    dbmod_module *module = LoadFromSource(&source, &file.status, report, nullptr);
    fclose(file.file);
    if (file.folder != 0) {
        dbmod_module_free(module);
        RefuseLoad(report, nullptr, DBMOD_ERROR_OPEN, "cannot be opened: it is a folder", nullptr,
                   EISDIR);
        return nullptr;
    }
    return module;
}

dbmod_module *dbmod_load_file(const char *path, int *error) {
    dbmod_load_report report;
    dbmod_module *module = dbmod_load_file_report(path, &report);
    if (error != nullptr) *error = report.error;
    return module;
}
