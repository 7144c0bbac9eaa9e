// Echo: a stereo delay line with same-side and crossed feedback, blended with the dry input.
#include "nodes/echo.h"
#include "base/allocation.h"
#include "base/vector128.h"

static constexpr int32_t EchoBlockFrames = 16;
static constexpr int32_t AmountLimit = 255;

static Echo *AsEcho(AudioNode *node) {
    return reinterpret_cast<Echo *>(node);
}

// Sets the six weights from the feedback, mix and cross amounts (0..255): the output weights
// add up to 256 and the line weights to 65536, so neither output nor line leaves 16 bits.
static void SetWeights(Echo *echo, int32_t feedback, int32_t mix, int32_t cross) {
    echo->wetGain = mix;
    echo->dryGain = 256 - mix;
    echo->feedbackCross = feedback * cross;
    echo->inputCross = (256 - feedback) * cross;
    echo->feedbackSame = feedback * (256 - cross);
    echo->inputSame = (256 - feedback) * (256 - cross);
}

// Converts a delay in 2 ms units to frames, halves going up. The line is longer than the
// longest delay the engine sends at every mix frequency it plays; any other delay is kept
// inside the line so that the read stays in it.
static int32_t DelayFrames(const Echo *echo, int32_t units) {
    int64_t frames = (int64_t{units} * echo->mixFrequency + 250) / 500;
    if (frames < 0) return 0;
    if (frames >= echo->lineLength) return echo->lineLength - 1;
    return static_cast<int32_t>(frames);
}

// Amounts beyond 0..255 would break the weight sums and overflow the line arithmetic.
static int32_t LimitAmount(int32_t value) {
    if (value < 0) return 0;
    if (value > AmountLimit) return AmountLimit;
    return value;
}

// One frame: reads the delayed pair at line frame read, writes the new line frame at write and
// the output frame.
static void EchoFrame(const Echo *echo, const int16_t *in, int16_t *line, int32_t read,
                      int32_t write, int16_t *out) {
    int32_t inLeft = in[0];
    int32_t inRight = in[1];
    // Read before writing: a delay of 0 repeats the frame written a whole line ago.
    int32_t delayedLeft = line[2 * read];
    int32_t delayedRight = line[2 * read + 1];
    line[2 * write] = static_cast<int16_t>((echo->inputSame * inLeft + echo->inputCross * inRight +
                                            echo->feedbackSame * delayedLeft +
                                            echo->feedbackCross * delayedRight) >>
                                           16);
    line[2 * write + 1] = static_cast<int16_t>(
        (echo->inputSame * inRight + echo->inputCross * inLeft + echo->feedbackSame * delayedRight +
         echo->feedbackCross * delayedLeft) >>
        16);
    out[0] = static_cast<int16_t>((echo->dryGain * inLeft + echo->wetGain * delayedLeft) >> 8);
    out[1] = static_cast<int16_t>((echo->dryGain * inRight + echo->wetGain * delayedRight) >> 8);
}

// The weights as vector lanes, for four stereo frames at a time.
struct EchoLanes {
#if defined(__SSE2__)
    // SSE2 multiplies 16-bit lanes only. When every line weight is below 32768 (the module
    // defaults are), the lanes hold the weights themselves (narrow); otherwise each line weight
    // w (0..65536) is taken as 256 wh + wl, and the weighted sum s as 256 h + l, where h and l
    // are the sums with the wh and the wl, so that s >> 16 = (h + (l >> 8)) >> 8. The lanes pair
    // the same side with the other side as in the interleaved frames (left lanes) or the other
    // way round (right lanes).
    bool narrow;
    Int16x8 inputLeft, inputRight, delayedLeft, delayedRight; // narrow
    Int16x8 inputHighLeft, inputHighRight, delayedHighLeft, delayedHighRight;
    Int16x8 inputLowLeft, inputLowRight, delayedLowLeft, delayedLowRight;
    Int16x8 output; // dry, wet for the pairs (input, delayed)
#else
    Int32x4 inputSame, inputCross, feedbackSame, feedbackCross, dry, wet;
#endif
};

// Whether the vector lanes compute exactly what EchoFrame computes: always for weights made by
// SetWeights, which are all the node ever holds.
static bool LanesFit(const Echo *echo) {
    auto in = [](int32_t value, int32_t limit) { return value >= 0 && value <= limit; };
    return in(echo->inputSame, 65536) && in(echo->inputCross, 65536) &&
           in(echo->feedbackSame, 65536) && in(echo->feedbackCross, 65536) &&
           in(echo->dryGain, 256) && in(echo->wetGain, 256);
}

static EchoLanes MakeLanes(const Echo *echo) {
    EchoLanes lanes = {};
#if defined(__SSE2__)
    auto pairs = [](int32_t a, int32_t b) {
        return Int16x8{int16_t(a), int16_t(b), int16_t(a), int16_t(b),
                       int16_t(a), int16_t(b), int16_t(a), int16_t(b)};
    };
    int32_t is = echo->inputSame, ic = echo->inputCross;
    int32_t fs = echo->feedbackSame, fc = echo->feedbackCross;
    // The four weights add up to 65536, so the two sums of a side cannot leave 32 bits.
    lanes.narrow =
        is < 32768 && ic < 32768 && fs < 32768 && fc < 32768 && int64_t{is} + ic + fs + fc <= 65536;
    lanes.inputLeft = pairs(is, ic);
    lanes.inputRight = pairs(ic, is);
    lanes.delayedLeft = pairs(fs, fc);
    lanes.delayedRight = pairs(fc, fs);
    lanes.inputHighLeft = pairs(is >> 8, ic >> 8);
    lanes.inputHighRight = pairs(ic >> 8, is >> 8);
    lanes.delayedHighLeft = pairs(fs >> 8, fc >> 8);
    lanes.delayedHighRight = pairs(fc >> 8, fs >> 8);
    lanes.inputLowLeft = pairs(is & 255, ic & 255);
    lanes.inputLowRight = pairs(ic & 255, is & 255);
    lanes.delayedLowLeft = pairs(fs & 255, fc & 255);
    lanes.delayedLowRight = pairs(fc & 255, fs & 255);
    lanes.output = pairs(echo->dryGain, echo->wetGain);
#else
    Int32x4 zero = {0, 0, 0, 0};
    lanes.inputSame = zero + echo->inputSame;
    lanes.inputCross = zero + echo->inputCross;
    lanes.feedbackSame = zero + echo->feedbackSame;
    lanes.feedbackCross = zero + echo->feedbackCross;
    lanes.dry = zero + echo->dryGain;
    lanes.wet = zero + echo->wetGain;
#endif
    return lanes;
}

// Four frames as EchoFrame computes them, from input frames in and delayed frames delayed;
// returns the new line frames and writes the output frames. narrow selects the lanes of the
// weights below 32768 (SSE2 only).
__attribute__((always_inline)) static inline Int16x8
EchoFour(const EchoLanes &lanes, bool narrow, Int16x8 in, Int16x8 delayed, int16_t *out) {
#if defined(__SSE2__)
    // left and right: the weighted sums, whose bits 16 to 31 are the new line frames.
    Int32x4 left, right;
    if (narrow) {
        left = MultiplyAddPairs(in, lanes.inputLeft) + MultiplyAddPairs(delayed, lanes.delayedLeft);
        right =
            MultiplyAddPairs(in, lanes.inputRight) + MultiplyAddPairs(delayed, lanes.delayedRight);
    } else {
        Int32x4 highLeft = MultiplyAddPairs(in, lanes.inputHighLeft) +
                           MultiplyAddPairs(delayed, lanes.delayedHighLeft);
        Int32x4 highRight = MultiplyAddPairs(in, lanes.inputHighRight) +
                            MultiplyAddPairs(delayed, lanes.delayedHighRight);
        Int32x4 lowLeft = MultiplyAddPairs(in, lanes.inputLowLeft) +
                          MultiplyAddPairs(delayed, lanes.delayedLowLeft);
        Int32x4 lowRight = MultiplyAddPairs(in, lanes.inputLowRight) +
                           MultiplyAddPairs(delayed, lanes.delayedLowRight);
        // (h + (l >> 8)) >> 8 is the line frame, so (h + (l >> 8)) << 8 has it in bits 16 to 31.
        left = (highLeft + (lowLeft >> 8)) << 8;
        right = (highRight + (lowRight >> 8)) << 8;
    }
    // Each pair (input, delayed) of one side, weighted (dry, wet): the output frames in order.
    Int16x8 first = __builtin_shufflevector(in, delayed, 0, 8, 1, 9, 2, 10, 3, 11);
    Int16x8 second = __builtin_shufflevector(in, delayed, 4, 12, 5, 13, 6, 14, 7, 15);
    StoreInt16x8(out, Narrow(MultiplyAddPairs(first, lanes.output) >> 8,
                             MultiplyAddPairs(second, lanes.output) >> 8));
#else
    (void)narrow;
    Int32x4 inPairs = reinterpret_cast<Int32x4>(in);
    Int32x4 delayedPairs = reinterpret_cast<Int32x4>(delayed);
    Int32x4 inLeft = (inPairs << 16) >> 16, inRight = inPairs >> 16;
    Int32x4 delayedLeft = (delayedPairs << 16) >> 16, delayedRight = delayedPairs >> 16;
    Int32x4 left = lanes.inputSame * inLeft + lanes.inputCross * inRight +
                   lanes.feedbackSame * delayedLeft + lanes.feedbackCross * delayedRight;
    Int32x4 right = lanes.inputSame * inRight + lanes.inputCross * inLeft +
                    lanes.feedbackSame * delayedRight + lanes.feedbackCross * delayedLeft;
    Int32x4 outLeft = (lanes.dry * inLeft + lanes.wet * delayedLeft) >> 8;
    Int32x4 outRight = (lanes.dry * inRight + lanes.wet * delayedRight) >> 8;
    StoreInt16x8(out, reinterpret_cast<Int16x8>((outLeft & 0xFFFF) | (outRight << 16)));
#endif
    // The line frames are bits 16 to 31 of the sums (left) and those bits kept in place (right).
    return reinterpret_cast<Int16x8>((reinterpret_cast<Uint32x4>(left) >> 16) |
                                     (reinterpret_cast<Uint32x4>(right) & 0xFFFF0000u));
}

// groups x 4 frames: in holds the input frames and receives the output frames, delayed the
// delayed line frames, written receives the new line frames. Inlined with narrow constant, so
// that each choice has a loop of its own.
__attribute__((always_inline)) static inline void EchoGroups(const EchoLanes &lanes, bool narrow,
                                                             int16_t *in, const int16_t *delayed,
                                                             int16_t *written, int32_t groups) {
    for (int32_t g = 0; g < groups; g++) {
        StoreInt16x8(written + 8 * g, EchoFour(lanes, narrow, LoadInt16x8(in + 8 * g),
                                               LoadInt16x8(delayed + 8 * g), in + 8 * g));
    }
}

// Runs frames stereo frames through the line in place: each input frame of frames is replaced by
// its output frame. The frames go in stretches that neither the read nor the write position
// wraps in. Vector lanes take four frames at a time, which reads each group's delayed frames
// before writing its line frames: that is the frame-by-frame order unless a frame reads a line
// frame written 1 to 3 frames before it, that is unless the delay is 1 to 3 frames.
static void RunLine(Echo *echo, int16_t *frames, int32_t count) {
    int16_t *line = echo->line;
    const int32_t lineLength = echo->lineLength;
    const int32_t delay = echo->delayFrames;
    const bool fourAtATime = LanesFit(echo) && (delay == 0 || delay >= 4);
    const EchoLanes lanes = MakeLanes(echo);
    int32_t writePos = echo->writePos;
    int32_t k = 0;
    while (k < count) {
        int32_t readPos = writePos - delay;
        if (readPos < 0) readPos += lineLength;
        int32_t stretch = count - k;
        if (stretch > lineLength - writePos) stretch = lineLength - writePos;
        if (stretch > lineLength - readPos) stretch = lineLength - readPos;
        int16_t *in = frames + 2 * k;
        int32_t j = 0;
        if (fourAtATime) {
            const int32_t groups = stretch / 4;
#if defined(__SSE2__)
            if (lanes.narrow) {
                EchoGroups(lanes, true, in, line + 2 * readPos, line + 2 * writePos, groups);
            } else {
                EchoGroups(lanes, false, in, line + 2 * readPos, line + 2 * writePos, groups);
            }
#else
            EchoGroups(lanes, false, in, line + 2 * readPos, line + 2 * writePos, groups);
#endif
            j = 4 * groups;
        }
        for (; j < stretch; j++)
            EchoFrame(echo, in + 2 * j, line, readPos + j, writePos + j, in + 2 * j);
        k += stretch;
        writePos += stretch;
        if (writePos == lineLength) writePos = 0;
    }
    echo->writePos = writePos;
}

// Writes frames stereo frames into out; always returns 1, since the echo goes on sounding after
// its input has ended. The input is pulled from the predecessor in blocks of 16 frames, straight
// into out, and then run through the line in one pass: nothing the line does reaches the
// predecessor, so this gives what pulling and echoing block by block gives, with one long loop.
static int32_t EchoProcess(AudioNode *node, int16_t *out, int32_t frames) {
    Echo *echo = AsEcho(node);
    AudioNode *source = node->pred;
    int32_t pulled = 0;
    while (pulled < frames) {
        int32_t n = frames - pulled < EchoBlockFrames ? frames - pulled : EchoBlockFrames;
        source->Process(source, out + 2 * pulled, n);
        pulled += n;
    }
    if (frames > 0) RunLine(echo, out, frames);
    return 1;
}

// Releases the delay line, then the record.
static void EchoDispose(AudioNode *node) {
    Release(AsEcho(node)->line);
    Release(node);
}

// Accepts EchoDelay at once and EchoFeedback, EchoMix and EchoCross as one set: when the list
// holds any of the three, the weights are recomputed with an absent amount counting as 0; a
// list holding none of them keeps the weights.
static void EchoSet(AudioNode *node, const TagItem *tags) {
    Echo *echo = AsEcho(node);
    int32_t feedback = 0;
    int32_t mix = 0;
    int32_t cross = 0;
    bool changed = false;
    for (const TagItem *item = tags; item->tag != TagEnd; item++) {
        switch (item->tag) {
        case EchoDelay:
            echo->delayFrames = DelayFrames(echo, item->value);
            break;
        case EchoFeedback:
            feedback = LimitAmount(item->value);
            changed = true;
            break;
        case EchoMix:
            mix = LimitAmount(item->value);
            changed = true;
            break;
        case EchoCross:
            cross = LimitAmount(item->value);
            changed = true;
            break;
        default:
            break;
        }
    }
    if (changed) SetWeights(echo, feedback, mix, cross);
}

// Knows EchoKind: 1 shared, 2 private.
static int32_t EchoGet(AudioNode *node, uint32_t attribute, int32_t *value) {
    if (attribute != EchoKind) return 0;
    *value = AsEcho(node)->echoKind;
    return 1;
}

// The line keeps sounding across note starts.
static void EchoReset(AudioNode *) {}

// Takes the mix frequency in Hz and the kind (1 shared, 2 private); returns an echo with the
// module defaults (delay 64 units, feedback 128, mix 128, cross 255) and a silent line of about
// half a second, or null when memory runs out or the frequency is beyond about 2 GHz.
AudioNode *NewEcho(uint32_t mixFrequency, int32_t echoKind) {
    // About 0.52 s of frames. Only bit 2 of the sum is cleared (this is not a rounding): the
    // length decides when a delay of 0 repeats, so it is part of the echo's sound.
    uint64_t lineLength = ((mixFrequency >> 6) + (uint64_t{mixFrequency} >> 1) + 3) & ~uint64_t{4};
    // Line indices count two samples per frame in 32 bits; no player mixes fast enough to
    // exceed that, and the node refuses such a frequency rather than index past the line.
    if (lineLength > INT32_MAX / 2) return nullptr;
    Echo *echo = static_cast<Echo *>(AllocZeroed(1, sizeof(Echo)));
    if (echo == nullptr) return nullptr;
    echo->line =
        static_cast<int16_t *>(AllocZeroed(static_cast<size_t>(lineLength), 2 * sizeof(int16_t)));
    if (echo->line == nullptr) {
        Release(echo);
        return nullptr;
    }
    echo->node.Process = EchoProcess;
    echo->node.Dispose = EchoDispose;
    echo->node.Set = EchoSet;
    echo->node.Get = EchoGet;
    echo->node.Reset = EchoReset;
    echo->node.kind = NodeEcho;
    echo->lineLength = static_cast<int32_t>(lineLength);
    echo->echoKind = echoKind;
    echo->mixFrequency = static_cast<int32_t>(mixFrequency);
    echo->writePos = 0;
    echo->delayFrames = DelayFrames(echo, 64);
    SetWeights(echo, 128, 128, 255);
    return &echo->node;
}
