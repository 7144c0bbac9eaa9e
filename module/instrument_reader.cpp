// The INST chunk: every instrument's 50-byte record.
#include "base/allocation.h"
#include "module/load_context.h"
#include "module/module_release.h"

namespace {

LoadError ReadInstrument(LoadContext *context, ChunkState *chunk, Instrument *instrument) {
    if (ChunkRemaining(chunk) < 50) return LoadBadData;
    uint8_t record[50];
    const LoadError read = ReadChunkBytes(context->source, chunk, record, 50);
    if (read != LoadOk) return read;
    instrument->name = CopyText(record, PaddedTextLength(record, 30));
    if (instrument->name == nullptr) return LoadNoMemory;

    // The file counts samples from 1; 0 wraps to 65535 and the end checks send it, like
    // any number beyond the samples, to the first sample.
    instrument->sampleNumber = static_cast<uint16_t>(BigEndian16(record + 30) - 1);
    instrument->volume = BigEndian16(record + 32);
    instrument->c3Frequency = BigEndian32(record + 34);
    instrument->loopStart = BigEndian32(record + 38);
    instrument->loopLength = BigEndian32(record + 42);
    instrument->panning = static_cast<int16_t>(BigEndian16(record + 46));
    instrument->flags = BigEndian16(record + 48);
    instrument->kind = 1;
    instrument->volumeEnvelope = 0xFFFF;
    instrument->panningEnvelope = 0xFFFF;
    // A loop of no frames is no loop.
    if (instrument->loopLength == 0) instrument->flags &= static_cast<uint16_t>(~3u);
    if ((instrument->flags & 3) == 0) {
        instrument->loopStart = 0;
        instrument->loopLength = 0;
    }
    return LoadOk;
}

} // namespace

LoadError ReadInstrumentChunk(LoadContext *context, ChunkState *chunk) {
    if (!context->infoRead) return LoadNoInfo;
    Module *module = context->module;
    ReleaseInstrumentRecords(module);
    for (uint32_t i = 0; i < module->instrumentCount; ++i) {
        Instrument *instrument = static_cast<Instrument *>(AllocZeroed(1, sizeof(Instrument)));
        if (instrument == nullptr) return LoadNoMemory;
        const LoadError result = ReadInstrument(context, chunk, instrument);
        if (result != LoadOk) {
            ReleaseInstrument(instrument);
            return result;
        }
        module->instruments[i] = instrument;
    }
    return LoadOk;
}
