// The DSPE chunk: which tracks start with an echo, and the echo parameters.
#include "base/allocation.h"
#include "module/load_context.h"

namespace {

// Reads the mask and the parameters and only then changes the module, so that a chunk that
// fails half-way leaves the defaults.
LoadError ReadMaskAndParameters(LoadContext *context, ChunkState *chunk, uint8_t *mask,
                                uint16_t maskLength) {
    if (ChunkRemaining(chunk) < maskLength) return LoadBadData;
    LoadError read = ReadChunkBytes(context->source, chunk, mask, maskLength);
    if (read != LoadOk) return read;
    if (ChunkRemaining(chunk) < 8) return LoadBadData;
    uint8_t parameters[8];
    read = ReadChunkBytes(context->source, chunk, parameters, 8);
    if (read != LoadOk) return read;

    Module *module = context->module;
    // Each word is set from this chunk alone, so a second DSPE replaces the first.
    for (uint32_t track = 0; track < module->trackCount; ++track) {
        module->trackDspFlags[track] = mask[track] == 0 ? 1u : 0u;
    }
    module->echoDelay = parameters[1];
    module->echoFeedback = parameters[3];
    module->echoMix = parameters[5];
    module->echoCross = parameters[7];
    return LoadOk;
}

} // namespace

LoadError ReadDspChunk(LoadContext *context, ChunkState *chunk) {
    if (!context->infoRead) return LoadNoInfo;
    if (chunk->size < 2) return LoadBadData;
    uint8_t lengthField[2];
    const LoadError read = ReadChunkBytes(context->source, chunk, lengthField, 2);
    if (read != LoadOk) return read;
    const uint16_t maskLength = BigEndian16(lengthField);
    if (maskLength != context->module->trackCount) return LoadBadData;

    uint8_t *mask = static_cast<uint8_t *>(AllocZeroed(maskLength, 1));
    if (mask == nullptr) return LoadNoMemory;
    const LoadError result = ReadMaskAndParameters(context, chunk, mask, maskLength);
    Release(mask);
    return result;
}
