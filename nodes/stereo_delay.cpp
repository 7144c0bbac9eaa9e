// StereoDelay: turns the mono voice into stereo by delaying the side away from the voice by a
// few frames, the delay taken from the player's table by panning magnitude.
#include "nodes/stereo_delay.h"
#include "base/allocation.h"
#include "base/vector128.h"

static StereoDelay *AsStereoDelay(AudioNode *node) {
    return reinterpret_cast<StereoDelay *>(node);
}

// Takes a table of 128 entries and the mix frequency in Hz; entry m - 1 becomes the delay in
// frames for panning magnitude m, growing with m squared up to the frames in 333 microseconds.
void BuildDelayTable(int16_t *table, uint32_t mixFrequency) {
    uint64_t frames = uint64_t{mixFrequency} * 333 / 1000000;
    for (uint64_t m = 1; m <= DelayTableEntries; m++) {
        table[m - 1] = static_cast<int16_t>((frames * m * m) >> 14);
    }
}

// Eight stereo frames from eight left and eight right samples.
__attribute__((always_inline)) static inline void
InterleaveEight(const int16_t *left, const int16_t *right, int16_t *out) {
    Int16x8 l = LoadInt16x8(left);
    Int16x8 r = LoadInt16x8(right);
    StoreInt16x8(out, __builtin_shufflevector(l, r, 0, 8, 1, 9, 2, 10, 3, 11));
    StoreInt16x8(out + 8, __builtin_shufflevector(l, r, 4, 12, 5, 13, 6, 14, 7, 15));
}

// Fewer than eight frames, one by one; kept out of line so that the common path stays small.
__attribute__((noinline)) static void InterleaveFew(const int16_t *left, const int16_t *right,
                                                    int16_t *out, int32_t frames) {
    for (int32_t k = 0; k < frames; k++) {
        out[2 * k] = left[k];
        out[2 * k + 1] = right[k];
    }
}

// Writes frames stereo frames into out: frame k takes left[k] and right[k]. Eight frames at a
// time are interleaved in vector lanes; a remainder is covered by a last group of eight that
// overlaps the one before (it writes the same values again).
__attribute__((always_inline)) static inline void
Interleave(const int16_t *left, const int16_t *right, int16_t *out, int32_t frames) {
    if (frames < 8) {
        InterleaveFew(left, right, out, frames);
        return;
    }
    int32_t k = 0;
    for (; k + 8 <= frames; k += 8)
        InterleaveEight(left + k, right + k, out + 2 * k);
    if (k < frames) InterleaveEight(left + frames - 8, right + frames - 8, out + 2 * (frames - 8));
}

// Makes the last 64 of the frames monoBuffer[64 .. 64 + frames - 1] the history in
// monoBuffer[0..63]. For fewer than 64 frames part of the old history stays and the ranges
// overlap; all eight blocks are read before any is written, which moves them all the same and
// keeps the compiler from making a call to memmove of it.
__attribute__((always_inline)) static inline void SlideHistory(int16_t *monoBuffer,
                                                               int32_t frames) {
    static_assert(StereoDelayHistory == 64, "the history is eight blocks of eight frames");
    const int16_t *from = monoBuffer + frames;
    Int16x8 b0 = LoadInt16x8(from), b1 = LoadInt16x8(from + 8), b2 = LoadInt16x8(from + 16),
            b3 = LoadInt16x8(from + 24), b4 = LoadInt16x8(from + 32), b5 = LoadInt16x8(from + 40),
            b6 = LoadInt16x8(from + 48), b7 = LoadInt16x8(from + 56);
    StoreInt16x8(monoBuffer, b0);
    StoreInt16x8(monoBuffer + 8, b1);
    StoreInt16x8(monoBuffer + 16, b2);
    StoreInt16x8(monoBuffer + 24, b3);
    StoreInt16x8(monoBuffer + 32, b4);
    StoreInt16x8(monoBuffer + 40, b5);
    StoreInt16x8(monoBuffer + 48, b6);
    StoreInt16x8(monoBuffer + 56, b7);
}

// One block of at most 1024 frames: pulls them into monoBuffer, writes the stereo frames and
// keeps the history; returns the result of the pull.
__attribute__((always_inline)) static inline int32_t ProcessBlock(StereoDelay *delay, int16_t *out,
                                                                  int32_t frames) {
    AudioNode *source = delay->node.pred;
    int16_t *input = delay->monoBuffer + StereoDelayHistory;
    int32_t alive = source->Process(source, input, frames);
    Interleave(input - delay->delayLeft, input - delay->delayRight, out, frames);
    SlideHistory(delay->monoBuffer, frames);
    return alive;
}

// Takes a block of 1 to 1024 frames just written at monoBuffer[64..]; makes its last 64 frames
// (with the older history before a shorter block) the history.
void KeepStereoDelayHistory(StereoDelay *delay, int32_t frames) {
    SlideHistory(delay->monoBuffer, frames);
}

// Takes a block of 1 to 1024 frames just written at monoBuffer[64..]; places it as ProcessBlock
// does after its pull.
void PlaceStereoDelayBlock(StereoDelay *delay, int16_t *out, int32_t frames) {
    const int16_t *input = delay->monoBuffer + StereoDelayHistory;
    Interleave(input - delay->delayLeft, input - delay->delayRight, out, frames);
    SlideHistory(delay->monoBuffer, frames);
}

// Longer requests go in blocks of 1024 frames.
__attribute__((noinline)) static int32_t ProcessInBlocks(StereoDelay *delay, int16_t *out,
                                                         int32_t frames) {
    int32_t alive = 1;
    while (frames > 0) {
        int32_t n = frames < StereoDelayBlock ? frames : StereoDelayBlock;
        alive = ProcessBlock(delay, out, n);
        out += 2 * n;
        frames -= n;
    }
    return alive;
}

// Writes frames stereo frames into out, pulling mono blocks of at most 1024 frames; returns the
// result of the last pull, or 1 for no frames.
static int32_t StereoDelayProcess(AudioNode *node, int16_t *out, int32_t frames) {
    StereoDelay *delay = AsStereoDelay(node);
    if (frames <= 0) return 1;
    if (frames > StereoDelayBlock) return ProcessInBlocks(delay, out, frames);
    return ProcessBlock(delay, out, frames);
}

// Releases the record; the delay table belongs to the player.
static void StereoDelayDispose(AudioNode *node) {
    Release(node);
}

// Looks up the delay for a panning magnitude 1..128. The history holds 64 frames, so a longer
// delay from the table is limited to that.
static int32_t DelayFor(const StereoDelay *delay, int32_t magnitude) {
    int32_t frames = delay->delayTable[magnitude - 1];
    if (frames < 0) return 0;
    if (frames > StereoDelayHistory) return StereoDelayHistory;
    return frames;
}

// Accepts Panning: the side away from the voice is delayed, the near side not. A panning beyond
// -128..128 is clamped so that it stays inside the table.
static void StereoDelaySet(AudioNode *node, const TagItem *tags) {
    StereoDelay *delay = AsStereoDelay(node);
    for (const TagItem *item = tags; item->tag != TagEnd; item++) {
        if (item->tag != Panning) continue;
        int32_t panning = item->value;
        if (panning > 128) panning = 128;
        if (panning < -128) panning = -128;
        delay->delayLeft = 0;
        delay->delayRight = 0;
        if (panning > 0) delay->delayLeft = DelayFor(delay, panning);
        if (panning < 0) delay->delayRight = DelayFor(delay, -panning);
    }
}

// The stereo delay knows no attribute.
static int32_t StereoDelayGet(AudioNode *, uint32_t, int32_t *) {
    return 0;
}

// Passes the reset to a real predecessor, then clears the history; the delays stay.
static void StereoDelayReset(AudioNode *node) {
    AudioNode *source = node->pred;
    if (source->pred != nullptr) source->Reset(source);
    memset(AsStereoDelay(node)->monoBuffer, 0, StereoDelayHistory * sizeof(int16_t));
}

// Takes the player's delay table (borrowed); returns a node with empty history and no delay, or
// null when memory runs out.
AudioNode *NewStereoDelay(const int16_t *delayTable) {
    StereoDelay *delay = static_cast<StereoDelay *>(AllocZeroed(1, sizeof(StereoDelay)));
    if (delay == nullptr) return nullptr;
    delay->node.Process = StereoDelayProcess;
    delay->node.Dispose = StereoDelayDispose;
    delay->node.Set = StereoDelaySet;
    delay->node.Get = StereoDelayGet;
    delay->node.Reset = StereoDelayReset;
    delay->node.kind = NodeStereoDelay;
    delay->delayTable = delayTable;
    return &delay->node;
}
