// The SMPL chunk: every sample's data, converted to signed 16-bit as it streams in.
#include "base/allocation.h"
#include "module/load_context.h"
#include "module/module_release.h"

namespace {

constexpr int32_t kBlockBytes = 8192; // a multiple of every sample width

// Converts count big-endian values of width bytes into 16-bit samples: 8-bit values move to
// the high byte, 32-bit values keep their upper half. One loop per width, so that each is a
// straight run the compiler can widen into vector lanes (loading is most of a short render).
void ConvertBlock(const uint8_t *block, uint32_t width, uint32_t count, int16_t *out) {
    if (width == 1) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(block[i] << 8));
        return;
    }
    if (width == 2) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] =
                static_cast<int16_t>(static_cast<uint16_t>((block[2 * i] << 8) | block[2 * i + 1]));
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        out[i] =
            static_cast<int16_t>(static_cast<uint16_t>((block[4 * i] << 8) | block[4 * i + 1]));
}

// Reads one sample entry into sample, using block as the transfer buffer.
LoadError ReadSample(LoadContext *context, ChunkState *chunk, Sample *sample, uint8_t *block) {
    if (ChunkRemaining(chunk) < 8) return LoadBadData;
    uint8_t header[8];
    const LoadError read = ReadChunkBytes(context->source, chunk, header, 8);
    if (read != LoadOk) return read;
    const uint32_t frames = BigEndian32(header + 4);
    const uint32_t widthCode = BigEndian32(header) & 7;
    const bool knownWidth = widthCode == 1 || widthCode == 2 || widthCode == 4;
    LoadReport *report = context->report;
    if (report->sampleCount < LoadReportSamples) {
        report->sampleWidths[report->sampleCount++] = knownWidth ? uint8_t(widthCode) : 0;
    }
    if (frames >= 0x80000000u) return LoadBadData;
    sample->frameCount = static_cast<int32_t>(frames);
    if (frames == 0) return LoadOk;

    if (!knownWidth) return LoadBadData;
    const uint32_t width = widthCode;
    // The chunk must hold all of the data before its 16-bit array is allocated, so that a
    // frame count the file cannot back never reaches the allocator.
    int64_t bytesLeft = int64_t(frames) * int64_t(width);
    if (ChunkRemaining(chunk) < bytesLeft) return LoadBadData;
    sample->data = static_cast<int16_t *>(AllocZeroed(frames, sizeof(int16_t)));
    if (sample->data == nullptr) return LoadNoMemory;

    int16_t *out = sample->data;
    while (bytesLeft > 0) {
        const int32_t blockBytes = bytesLeft < kBlockBytes ? int32_t(bytesLeft) : kBlockBytes;
        if (ChunkRemaining(chunk) < blockBytes) return LoadBadData;
        const LoadError blockRead = ReadChunkBytes(context->source, chunk, block, blockBytes);
        if (blockRead != LoadOk) return blockRead;
        const uint32_t values = uint32_t(blockBytes) / width;
        ConvertBlock(block, width, values, out);
        out += values;
        bytesLeft -= blockBytes;
    }
    return LoadOk;
}

// Reads every sample; block is the handler's transfer buffer.
LoadError ReadSamples(LoadContext *context, ChunkState *chunk, uint8_t *block) {
    Module *module = context->module;
    for (uint32_t i = 0; i < module->sampleCount; ++i) {
        Sample *sample = static_cast<Sample *>(AllocZeroed(1, sizeof(Sample)));
        if (sample == nullptr) return LoadNoMemory;
        const LoadError result = ReadSample(context, chunk, sample, block);
        if (result != LoadOk) {
            ReleaseSample(sample);
            return result;
        }
        module->samples[i] = sample;
    }
    return LoadOk;
}

} // namespace

LoadError ReadSampleChunk(LoadContext *context, ChunkState *chunk) {
    if (!context->infoRead) return LoadNoInfo;
    ReleaseSampleRecords(context->module);
    context->report->sampleCount = 0; // a later SMPL chunk takes the place of an earlier one
    uint8_t *block = static_cast<uint8_t *>(AllocZeroed(kBlockBytes, 1));
    if (block == nullptr) return LoadNoMemory;
    const LoadError result = ReadSamples(context, chunk, block);
    Release(block);
    return result;
}
