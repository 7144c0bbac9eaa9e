// The NAME and INFO chunks: the module's name and the counts every later chunk relies on.
#include "base/allocation.h"
#include "base/echo_defaults.h"
#include "module/load_context.h"
#include "module/module_release.h"

LoadError ReadNameChunk(LoadContext *context, ChunkState *chunk) {
    if (chunk->size < 44) return LoadBadData;
    uint8_t text[45] = {}; // the 45th byte ends a name of 44 characters
    const LoadError read = ReadChunkBytes(context->source, chunk, text, 44);
    if (read != LoadOk) return read;
    Module *module = context->module;
    Release(module->name);
    module->name = nullptr;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    module->name = CopyText(text, length);
    return module->name != nullptr ? LoadOk : LoadNoMemory;
}

namespace {

// A table of count zeroed entries of type Entry; a count of 0 gives no table and is not an
// allocation failure (the count itself is refused by the INFO rules).
template <typename Entry>
Entry *AllocTable(uint16_t count, bool *failed) {
    if (count == 0) return nullptr;
    // Entries of the record tables are pointers by design.
    Entry *table = static_cast<Entry *>(
        AllocZeroed(count, sizeof(Entry))); // NOLINT(bugprone-sizeof-expression)
    if (table == nullptr) *failed = true;
    return table;
}

} // namespace

LoadError ReadInfoChunk(LoadContext *context, ChunkState *chunk) {
    if (chunk->size < 10) return LoadBadData;
    uint8_t info[10];
    const LoadError read = ReadChunkBytes(context->source, chunk, info, 10);
    if (read != LoadOk) return read;

    // A second INFO replaces the first: everything sized by the old counts goes with them.
    Module *module = context->module;
    ReleaseCountedTables(module);
    context->infoRead = false;
    context->cellsTaken = 0;

    module->instrumentCount = BigEndian16(info);
    module->sampleCount = BigEndian16(info + 2);
    module->songCount = BigEndian16(info + 4);
    module->patternCount = BigEndian16(info + 6);
    module->trackCount = BigEndian16(info + 8);
    bool failed = false;
    module->instruments = AllocTable<Instrument *>(module->instrumentCount, &failed);
    module->samples = AllocTable<Sample *>(module->sampleCount, &failed);
    module->songs = AllocTable<Song *>(module->songCount, &failed);
    module->patterns = AllocTable<Pattern *>(module->patternCount, &failed);
    module->trackDspFlags = AllocTable<uint32_t>(module->trackCount, &failed);
    module->echoDelay = EchoDefaultDelay;
    module->echoFeedback = EchoDefaultFeedback;
    module->echoMix = EchoDefaultMix;
    module->echoCross = EchoDefaultCross;
    if (failed) return LoadNoMemory;

    const bool countsValid = module->instrumentCount >= 1 && module->instrumentCount <= 255 &&
                             module->sampleCount >= 1 && module->sampleCount <= 255 &&
                             module->songCount >= 1 && module->songCount <= 255 &&
                             module->patternCount >= 1 && module->trackCount >= 2 &&
                             module->trackCount <= 254 && module->trackCount % 2 == 0;
    if (!countsValid) return LoadBadData;
    context->infoRead = true;
    return LoadOk;
}
