// The VENV and PENV chunks: volume and panning envelopes, validated point by point.
#include "base/allocation.h"
#include "module/load_context.h"

namespace {

constexpr uint16_t kNone = 0xFFFF;
constexpr uint16_t kLastPosition = 2048; // ticks

// Takes the sustain and loop indices of an enabled record (bytes 2 to 7). Every test runs
// even after one has failed; the result is LoadBadData when any failed.
LoadError TakeIndices(const uint8_t *record, Envelope *envelope) {
    const uint8_t flags = record[2];
    const uint16_t last = envelope->lastPoint;
    bool faulty = false;
    if (flags & 8) {
        if (record[7] <= last) {
            envelope->sustainB = record[7];
        } else {
            faulty = true;
        }
    }
    if (flags & 2) {
        if (record[4] <= last) {
            envelope->sustainA = record[4];
        } else {
            faulty = true;
        }
    }
    if (flags & 4) {
        // A loop may be a single point (start equal to end): modules hold a level with it
        // until the key-off.
        if (record[6] <= last && record[5] <= record[6]) {
            envelope->loopStart = record[5];
            envelope->loopEnd = record[6];
        } else {
            faulty = true;
        }
    }
    if (envelope->sustainA != kNone && envelope->sustainB != kNone &&
        envelope->sustainA > envelope->sustainB) {
        const uint16_t first = envelope->sustainB;
        envelope->sustainB = envelope->sustainA;
        envelope->sustainA = first;
    }
    return faulty ? LoadBadData : LoadOk;
}

// Takes the points 0 to lastPoint of an enabled record.
LoadError TakePoints(const uint8_t *record, Envelope *envelope, int panning, uint16_t version) {
    for (uint32_t p = 0; p <= envelope->lastPoint; ++p) {
        const uint8_t *field = record + 8 + 4 * p;
        const uint16_t position = BigEndian16(field);
        uint16_t value = BigEndian16(field + 2);
        if (position > kLastPosition) return LoadBadData;
        if (panning == 0) {
            if (value > 64) return LoadBadData;
        } else {
            // Version 2 stores panning as 0 to 64 with 32 at the centre.
            if (version == 2) value = static_cast<uint16_t>(4u * value - 128u);
            const int16_t signedValue = static_cast<int16_t>(value);
            if (signedValue < -128 || signedValue > 128) return LoadBadData;
        }
        envelope->points[p].position = position;
        envelope->points[p].value = static_cast<int16_t>(value);
    }
    return LoadOk;
}

// The handler for either envelope chunk; count and envelopes are the module's fields of
// that kind.
LoadError ReadEnvelopeChunk(LoadContext *context, ChunkState *chunk, int panning, uint16_t *count,
                            Envelope **envelopes) {
    if (!context->infoRead) return LoadNoInfo;
    // A repeated chunk replaces the earlier one.
    Release(*envelopes);
    *envelopes = nullptr;
    *count = 0;
    if (chunk->size < 2) return LoadBadData;
    uint8_t countField[2];
    const LoadError read = ReadChunkBytes(context->source, chunk, countField, 2);
    if (read != LoadOk) return read;
    *count = BigEndian16(countField);
    if (*count > 255) return LoadBadData;
    if (*count == 0) return LoadOk;
    *envelopes = static_cast<Envelope *>(AllocZeroed(*count, sizeof(Envelope)));
    if (*envelopes == nullptr) return LoadNoMemory;
    for (uint32_t i = 0; i < *count; ++i) {
        const LoadError result = ReadEnvelope(chunk, &(*envelopes)[i], context->source, panning,
                                              context->module->version);
        if (result != LoadOk) return result;
    }
    return LoadOk;
}

} // namespace

LoadError ReadEnvelope(ChunkState *chunk, Envelope *envelope, const ByteSource *source, int panning,
                       uint16_t version) {
    if (ChunkRemaining(chunk) < 136) return LoadBadData;
    uint8_t record[136];
    const LoadError read = ReadChunkBytes(source, chunk, record, 136);
    if (read != LoadOk) return read;

    envelope->loopStart = kNone;
    envelope->loopEnd = kNone;
    envelope->sustainA = kNone;
    envelope->sustainB = kNone;
    envelope->lastPoint = record[3] > 31 ? 31 : record[3];
    const uint16_t owner = BigEndian16(record);
    envelope->instrument = owner >= 1 && owner <= 255 ? owner : kNone;
    // A disabled envelope keeps no indices and all-zero points, whatever the record holds.
    if ((record[2] & 1) == 0) return LoadOk;
    const LoadError indices = TakeIndices(record, envelope);
    if (indices != LoadOk) return indices;
    return TakePoints(record, envelope, panning, version);
}

LoadError ReadVolumeEnvelopeChunk(LoadContext *context, ChunkState *chunk) {
    Module *module = context->module;
    return ReadEnvelopeChunk(context, chunk, 0, &module->volumeEnvelopeCount,
                             &module->volumeEnvelopes);
}

LoadError ReadPanningEnvelopeChunk(LoadContext *context, ChunkState *chunk) {
    Module *module = context->module;
    return ReadEnvelopeChunk(context, chunk, 1, &module->panningEnvelopeCount,
                             &module->panningEnvelopes);
}
