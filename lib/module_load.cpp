// The loads from memory and from callbacks, and the words of every load's outcome: the
// sentences a user reads, as dbmplay has always printed them.
#include "lib/module_load.h"

#include "base/allocation.h"

namespace {

// Appends text to message (a NUL-terminated dbmod_load_report message), cut where the message
// is full.
void AddText(char *message, const char *text) {
    size_t length = strlen(message);
    while (*text != '\0' && length + 1 < sizeof(dbmod_load_report::message))
        message[length++] = *text++;
    message[length] = '\0';
}

// Appends value in decimal to message, as AddText.
void AddNumber(char *message, uint32_t value) {
    char digits[12];
    int32_t count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[12];
    for (int32_t i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
    AddText(message, text);
}

// The chunk id (4 bytes) as text, into text (5 bytes, NUL-terminated): bytes that do not
// print become '?'.
void ChunkText(const uint8_t *id, char *text) {
    for (int32_t i = 0; i < 4; ++i)
        text[i] = id[i] < 0x20 || id[i] > 0x7E ? '?' : char(id[i]);
    text[4] = '\0';
}

// Where the data ended inside a chunk, in words ("PATT chunk", "chunk header") into text (at
// least 13 bytes); "" when every chunk read was whole.
void TruncatedChunk(const LoadReport &report, char *text) {
    text[0] = '\0';
    if (report.fileEnd == LoadEndInChunkHeader) {
        AddText(text, "chunk header");
    } else if (report.fileEnd == LoadEndInChunk) {
        ChunkText(report.endChunk, text);
        AddText(text, " chunk");
    }
}

// What a load tells its caller.
struct Outcome {
    int code;                                         // DBMOD_OK or a DBMOD_ERROR_ code
    char message[sizeof(dbmod_load_report::message)]; // NUL-terminated; "" for a whole module
};

// The code and words of a loader result (loadError, loaded: a module came back) with what the
// loader and the source saw, into outcome. A read failure of the source outweighs everything.
void Judge(const LoadReport &report, int32_t loadError, bool loaded, const SourceStatus &status,
           Outcome *outcome) {
    outcome->code = DBMOD_OK;
    outcome->message[0] = '\0';
    char *message = outcome->message;
    const int32_t got = report.headerBytes;
    const uint8_t *header = report.header;
    char chunk[20];
    TruncatedChunk(report, chunk);
    if (status.failed != 0) {
        outcome->code = DBMOD_ERROR_READ;
        AddText(message, "truncated or unreadable: the file cannot be read");
    } else if (got == 0 && loadError == LoadNoMemory) {
        // Without the module record the loader reads no header.
        outcome->code = DBMOD_ERROR_MEMORY;
        AddText(message, "out of memory (the module is too large to load)");
    } else if (got == 0) {
        outcome->code = DBMOD_ERROR_NOT_MODULE;
        AddText(message, "not a DigiBooster module: the file is empty");
    } else if (got < 4 || memcmp(header, ModuleMagic, 4) != 0) {
        outcome->code = DBMOD_ERROR_NOT_MODULE;
        AddText(message, "not a DigiBooster module");
    } else if (got >= 5 && header[4] != 2 && header[4] != 3) {
        outcome->code = DBMOD_ERROR_VERSION;
        AddText(message, "unsupported format version ");
        AddNumber(message, header[4]);
        AddText(message, " (versions 2 and 3 are supported)");
    } else if (got < 8) {
        outcome->code = DBMOD_ERROR_TRUNCATED;
        AddText(message, "truncated or unreadable: the file ends inside its header");
    } else if (loaded) {
        if (chunk[0] != '\0') {
            AddText(message, "the file is truncated (it ends inside its ");
            AddText(message, chunk);
            AddText(message, "); the missing data plays as silence");
        }
    } else if ((loadError == LoadBadData || loadError == LoadReadFailed ||
                loadError == LoadNoInfo) &&
               chunk[0] != '\0') {
        outcome->code = DBMOD_ERROR_TRUNCATED;
        AddText(message, "truncated or unreadable: the file ends inside its ");
        AddText(message, chunk);
    } else {
        switch (loadError) {
        case LoadNoMemory:
            outcome->code = DBMOD_ERROR_MEMORY;
            AddText(message, "out of memory (the module is too large to load)");
            break;
        case LoadBadData:
            outcome->code = DBMOD_ERROR_DAMAGED;
            AddText(message, "damaged data (a value out of range or a broken chunk)");
            break;
        case LoadBadVersion:
            outcome->code = DBMOD_ERROR_VERSION;
            AddText(message, "unsupported format version");
            break;
        case LoadReadFailed:
            outcome->code = DBMOD_ERROR_TRUNCATED;
            AddText(message, "truncated or unreadable");
            break;
        case LoadNoInfo:
            outcome->code = DBMOD_ERROR_DAMAGED;
            AddText(message, "damaged data (the INFO chunk is missing or comes after the data)");
            break;
        default:
            outcome->code = DBMOD_ERROR_DAMAGED;
            AddText(message, "cannot be loaded (loader code ");
            AddNumber(message, uint32_t(loadError));
            AddText(message, ")");
            break;
        }
    }
}

// Writes the whole of out (not null) from what the loader saw, the outcome and the source's
// status.
void FillReport(dbmod_load_report *out, const LoadReport &report, const Outcome &outcome,
                const SourceStatus &status) {
    memset(out, 0, sizeof *out);
    out->error = outcome.code;
    out->system_error = status.systemError;
    out->header_bytes = report.headerBytes;
    memcpy(out->header, report.header, sizeof out->header);
    out->file_end = report.fileEnd;
    if (report.fileEnd == LoadEndInChunk) ChunkText(report.endChunk, out->end_chunk);
    if (memcmp(report.failedChunk, "\0\0\0\0", 4) != 0)
        ChunkText(report.failedChunk, out->failed_chunk);
    out->sample_count = report.sampleCount;
    for (int32_t i = 0; i < report.sampleCount && i < LoadReportSamples; ++i)
        out->sample_bits[i] = uint8_t(report.sampleWidths[i] * 8);
    out->truncated = outcome.code == DBMOD_OK && outcome.message[0] != '\0' ? 1 : 0;
    memcpy(out->message, outcome.message, sizeof out->message);
}

// The state of a load from callbacks.
struct CallbackSource {
    size_t (*read)(void *user, void *buffer, size_t size); // the caller's; (size_t)-1 fails
    void *user;                                            // handed to read as it is
    SourceStatus status;                                   // a failed read (no errno)
};

// The ByteSource read of a load from callbacks (context: its CallbackSource): up to length
// bytes into buffer. Returns the bytes read (a larger count from the callback is cut to
// length), 0 at the end or after a failure (noted in the status).
int32_t ReadCallback(void *context, void *buffer, int32_t length) {
    CallbackSource *source = static_cast<CallbackSource *>(context);
    if (source->status.failed != 0) return 0;
    const size_t got = source->read(source->user, buffer, size_t(length));
    if (got == size_t(-1)) {
        source->status.failed = 1;
        return 0;
    }
    return got > size_t(length) ? length : int32_t(got);
}

} // namespace

void RefuseLoad(dbmod_load_report *report, int *error, int code, const char *message,
                const char *detail, int systemError) {
    if (error != nullptr) *error = code;
    if (report == nullptr) return;
    memset(report, 0, sizeof *report);
    report->error = code;
    report->system_error = systemError;
    AddText(report->message, message);
    if (detail != nullptr) AddText(report->message, detail);
}

dbmod_module *LoadFromSource(const ByteSource *source, const SourceStatus *status,
                             dbmod_load_report *report, int *error) {
    LoadReport seen;
    int32_t loadError = LoadOk;
    Module *module = LoadModuleFromSource(source, &loadError, &seen);
    Outcome outcome;
    Judge(seen, loadError, module != nullptr, *status, &outcome);
    dbmod_module *result = nullptr;
    if (outcome.code == DBMOD_OK) {
        result = static_cast<dbmod_module *>(AllocZeroed(1, sizeof(dbmod_module)));
        if (result == nullptr) {
            outcome.code = DBMOD_ERROR_MEMORY;
            outcome.message[0] = '\0';
            AddText(outcome.message, "out of memory (the module is too large to load)");
        } else {
            result->module = module;
            module = nullptr;
        }
    }
    FreeModule(module);
    if (report != nullptr) FillReport(report, seen, outcome, *status);
    if (error != nullptr) *error = outcome.code;
    return result;
}

dbmod_module *dbmod_load_memory_report(const void *data, size_t size, dbmod_load_report *report) {
    if (data == nullptr) {
        RefuseLoad(report, nullptr, DBMOD_ERROR_ARGUMENT, "no data given", nullptr, 0);
        return nullptr;
    }
    MemorySource memory;
    const ByteSource source = MakeMemorySource(&memory, data, size);
    const SourceStatus status = {0, 0};
    return LoadFromSource(&source, &status, report, nullptr);
}

dbmod_module *dbmod_load_memory(const void *data, size_t size, int *error) {
    dbmod_load_report report;
    dbmod_module *module = dbmod_load_memory_report(data, size, &report);
    if (error != nullptr) *error = report.error;
    return module;
}

dbmod_module *dbmod_load_callbacks_report(size_t (*read)(void *user, void *buffer, size_t size),
                                          void *user, dbmod_load_report *report) {
    if (read == nullptr) {
        RefuseLoad(report, nullptr, DBMOD_ERROR_ARGUMENT, "no read function given", nullptr, 0);
        return nullptr;
    }
    CallbackSource callbacks = {read, user, {0, 0}};
    const ByteSource source = {&callbacks, &ReadCallback};
    return LoadFromSource(&source, &callbacks.status, report, nullptr);
}

dbmod_module *dbmod_load_callbacks(size_t (*read)(void *user, void *buffer, size_t size),
                                   void *user, int *error) {
    dbmod_load_report report;
    dbmod_module *module = dbmod_load_callbacks_report(read, user, &report);
    if (error != nullptr) *error = report.error;
    return module;
}

void dbmod_module_free(dbmod_module *module) {
    if (module == nullptr) return;
    FreeModule(module->module);
    Release(module);
}
