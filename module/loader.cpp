// LoadModuleFromSource: the file header and the chunk loop.
#include "base/allocation.h"
#include "module/load_context.h"
#include "module/module_release.h"

namespace {

// Reads the 8-byte file header into the module and the report: magic, version and revision.
// A header that comes up short is completed with zeros, as every read of a chunk is.
LoadError ReadFileHeader(LoadContext *context) {
    uint8_t *header = context->report->header;
    const int32_t delivered = ReadSourceFully(context->source, header, 8);
    context->report->headerBytes = delivered;
    if (delivered < 8) NoteFileEnd(context->report, LoadEndInFileHeader, nullptr);
    if (delivered < 1) return LoadReadFailed;
    if (memcmp(header, ModuleMagic, 4) != 0) return LoadBadData;
    // The revision digits are informational and not validated.
    context->module->revision = static_cast<uint16_t>((header[5] >> 4) * 10 + (header[5] & 15));
    if (header[4] != 2 && header[4] != 3) return LoadBadVersion;
    context->module->version = header[4];
    return LoadOk;
}

// Runs the handler for the chunk's id; chunks of any other id have none.
LoadError ReadChunkContent(LoadContext *context, const uint8_t *id, ChunkState *chunk) {
    if (memcmp(id, "NAME", 4) == 0) return ReadNameChunk(context, chunk);
    if (memcmp(id, "INFO", 4) == 0) return ReadInfoChunk(context, chunk);
    if (memcmp(id, "SONG", 4) == 0) return ReadSongChunk(context, chunk);
    if (memcmp(id, "INST", 4) == 0) return ReadInstrumentChunk(context, chunk);
    if (memcmp(id, "PATT", 4) == 0) return ReadPatternChunk(context, chunk);
    if (memcmp(id, "SMPL", 4) == 0) return ReadSampleChunk(context, chunk);
    if (memcmp(id, "VENV", 4) == 0) return ReadVolumeEnvelopeChunk(context, chunk);
    if (memcmp(id, "PENV", 4) == 0) return ReadPanningEnvelopeChunk(context, chunk);
    if (memcmp(id, "DSPE", 4) == 0) return ReadDspChunk(context, chunk);
    return LoadOk;
}

// Reads chunks until the file ends, then makes the end checks.
LoadError ReadChunks(LoadContext *context) {
    for (;;) {
        uint8_t header[8];
        // A header that stays incomplete is where the chunks end: its bytes cannot be told
        // apart from the tail of a file that was cut short.
        const int32_t delivered = ReadSourceFully(context->source, header, 8);
        if (delivered != 8) {
            if (delivered > 0) NoteFileEnd(context->report, LoadEndInChunkHeader, nullptr);
            break;
        }
        ChunkState chunk = {static_cast<int32_t>(BigEndian32(header + 4)),
                            0,
                            context->report,
                            {header[0], header[1], header[2], header[3]}};
        LoadError result = ReadChunkContent(context, header, &chunk);
        if (result == LoadOk) result = SkipChunkRest(context->source, &chunk);
        if (result != LoadOk) {
            memcpy(context->report->failedChunk, header, 4);
            return result;
        }
    }
    // Without INFO the module would have no song, instrument or pattern to play.
    if (!context->infoRead) return LoadNoInfo;
    return CheckLoadedModule(context->module);
}

} // namespace

Module *LoadModuleFromSource(const ByteSource *source, int32_t *errorOut, LoadReport *report) {
    // Without a caller's report the load keeps one of its own, so the readers need not ask.
    LoadReport ownReport;
    if (report == nullptr) report = &ownReport;
    memset(report, 0, sizeof *report);
    LoadContext context = {source, report, nullptr, false, 0};
    LoadError result = LoadNoMemory;
    context.module = static_cast<Module *>(AllocZeroed(1, sizeof(Module)));
    if (context.module != nullptr) {
        result = ReadFileHeader(&context);
        if (result == LoadOk) result = ReadChunks(&context);
    }
    if (result == LoadOk) return context.module;
    FreeModule(context.module);
    if (errorOut != nullptr) *errorOut = result;
    return nullptr;
}
