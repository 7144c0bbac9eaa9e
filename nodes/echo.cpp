// Echo: a stereo delay line with same-side and crossed feedback, blended with the dry input.
#include "nodes/echo.h"
#include "base/allocation.h"
#include "base/echo_defaults.h"
#include "base/mix_kernels.h"
#include "nodes/echo_kernels.h"
#include "nodes/voice_mix.h"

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

// The weights as vector lanes, for four stereo frames at a time. The lanes pair the same side
// with the other side as in the interleaved frames (left) or the other way round (right).
struct EchoLanes {
    bool whole; // WeighPairs may take its Whole way
    PairWeights inputLeft, inputRight, delayedLeft, delayedRight;
    Int16x8 output; // dry, wet for the pairs (input, delayed)
};

// Whether the vector lanes compute exactly what EchoFrame computes: always for weights made by
// SetWeights, which are all the node ever holds.
static bool LanesFit(const Echo *echo) {
    auto in = [](int32_t value, int32_t limit) { return value >= 0 && value <= limit; };
    return in(echo->inputSame, 65536) && in(echo->inputCross, 65536) &&
           in(echo->feedbackSame, 65536) && in(echo->feedbackCross, 65536) &&
           in(echo->dryGain, 256) && in(echo->wetGain, 256) &&
           echo->dryGain + echo->wetGain <= 256 &&
           int64_t{echo->inputSame} + echo->inputCross + echo->feedbackSame + echo->feedbackCross <=
               65536;
}

static EchoLanes MakeLanes(const Echo *echo) {
    const int32_t is = echo->inputSame, ic = echo->inputCross;
    const int32_t fs = echo->feedbackSame, fc = echo->feedbackCross;
    EchoLanes lanes;
    lanes.whole = PairWeightsWhole(is, ic, fs, fc);
    lanes.inputLeft = MakePairWeights(is, ic);
    lanes.inputRight = MakePairWeights(ic, is);
    lanes.delayedLeft = MakePairWeights(fs, fc);
    lanes.delayedRight = MakePairWeights(fc, fs);
    const int16_t dry = int16_t(echo->dryGain), wet = int16_t(echo->wetGain);
    lanes.output = Int16x8{dry, wet, dry, wet, dry, wet, dry, wet};
    return lanes;
}

// Four frames as EchoFrame computes them, from input frames in and delayed frames delayed;
// returns the new line frames and writes the output frames. Whole selects the way of
// WeighPairs.
template <bool Whole>
__attribute__((always_inline)) static inline Int16x8 EchoFour(const EchoLanes &lanes, Int16x8 in,
                                                              Int16x8 delayed, int16_t *out) {
    const Int32x4 left = WeighPairs<Whole>(in, lanes.inputLeft, delayed, lanes.delayedLeft);
    const Int32x4 right = WeighPairs<Whole>(in, lanes.inputRight, delayed, lanes.delayedRight);
    // Each pair (input, delayed) of one side, weighted (dry, wet): the output frames in order.
    const Int16x8 first = __builtin_shufflevector(in, delayed, 0, 8, 1, 9, 2, 10, 3, 11);
    const Int16x8 second = __builtin_shufflevector(in, delayed, 4, 12, 5, 13, 6, 14, 7, 15);
    StoreInt16x8(out, Narrow(MultiplyAddPairs(first, lanes.output) >> 8,
                             MultiplyAddPairs(second, lanes.output) >> 8));
    // The line frames fit 16 bits: left in the low half of each pair, right in the high half.
    return reinterpret_cast<Int16x8>((reinterpret_cast<Uint32x4>(left) & 0xFFFFu) |
                                     (reinterpret_cast<Uint32x4>(right) << 16));
}

// groups x 4 frames: in holds the input frames and receives the output frames, delayed the
// delayed line frames, written receives the new line frames. One loop for each way of
// WeighPairs.
template <bool Whole>
static void EchoGroups(const EchoLanes &lanes, int16_t *in, const int16_t *delayed,
                       int16_t *written, int32_t groups) {
    for (int32_t g = 0; g < groups; g++) {
        StoreInt16x8(written + 8 * g, EchoFour<Whole>(lanes, LoadInt16x8(in + 8 * g),
                                                      LoadInt16x8(delayed + 8 * g), in + 8 * g));
    }
}

// Goes through count frames in stretches that neither the read nor the write position wraps
// in: stretchFrames(k, readPos, writePos, stretch) takes frames k to k + stretch - 1, which read
// the line from frame readPos on and write it from frame writePos on. Moves the write position
// on.
template <typename StretchFrames>
__attribute__((always_inline)) static inline void ForEachStretch(Echo *echo, int32_t count,
                                                                 StretchFrames &&stretchFrames) {
    const int32_t lineLength = echo->lineLength;
    int32_t writePos = echo->writePos;
    int32_t k = 0;
    while (k < count) {
        int32_t readPos = writePos - echo->delayFrames;
        if (readPos < 0) readPos += lineLength;
        int32_t stretch = count - k;
        if (stretch > lineLength - writePos) stretch = lineLength - writePos;
        if (stretch > lineLength - readPos) stretch = lineLength - readPos;
        stretchFrames(k, readPos, writePos, stretch);
        k += stretch;
        writePos += stretch;
        if (writePos == lineLength) writePos = 0;
    }
    echo->writePos = writePos;
}

// Runs frames stereo frames through the line in place: each input frame of frames is replaced by
// its output frame. Vector lanes take four frames at a time, which reads each group's delayed
// frames before writing its line frames: that is the frame-by-frame order unless a frame reads a
// line frame written 1 to 3 frames before it, that is unless the delay is 1 to 3 frames.
static void RunLine(Echo *echo, int16_t *frames, int32_t count) {
    int16_t *line = echo->line;
    const int32_t delay = echo->delayFrames;
    const bool fourAtATime = LanesFit(echo) && (delay == 0 || delay >= 4);
    const EchoLanes lanes = MakeLanes(echo);
    ForEachStretch(echo, count, [&](int32_t k, int32_t readPos, int32_t writePos, int32_t stretch) {
        int16_t *in = frames + 2 * k;
        int32_t j = 0;
        if (fourAtATime) {
            const int32_t groups = stretch / 4;
            if (lanes.whole) {
                EchoGroups<true>(lanes, in, line + 2 * readPos, line + 2 * writePos, groups);
            } else {
                EchoGroups<false>(lanes, in, line + 2 * readPos, line + 2 * writePos, groups);
            }
            j = 4 * groups;
        }
        for (; j < stretch; j++)
            EchoFrame(echo, in + 2 * j, line, readPos + j, writePos + j, in + 2 * j);
    });
}

#if defined(__x86_64__)
// Runs count stereo frames of in through the line as RunLine does, but instead of writing the
// output frames weighs them by the gains (2.14) and adds them into (accumulate) or writes them
// at mix; in is left as it was. Eight frames at a time go the AVX2 way where the weights allow
// it and no frame reads a line frame written 1 to 7 frames before it, the rest one by one.
static void RunLineIntoMix(Echo *echo, const int16_t *in, int16_t gainLeft, int16_t gainRight,
                           int32_t *mix, int32_t count, bool accumulate) {
    int16_t *line = echo->line;
    const int32_t delay = echo->delayFrames;
    const bool eightAtATime = LanesFit(echo) && (delay == 0 || delay >= 8);
    ForEachStretch(echo, count, [&](int32_t k, int32_t readPos, int32_t writePos, int32_t stretch) {
        int32_t j = 0;
        if (eightAtATime) {
            const int32_t groups = stretch / 8;
            EchoMixGroupsAvx2(echo, in + 2 * k, line + 2 * readPos, line + 2 * writePos, gainLeft,
                              gainRight, mix + 2 * k, groups, accumulate);
            j = 8 * groups;
        }
        for (; j < stretch; j++) {
            int16_t out[2];
            EchoFrame(echo, in + 2 * (k + j), line, readPos + j, writePos + j, out);
            const uint32_t left = WeighOne(out[0], gainLeft), right = WeighOne(out[1], gainRight);
            if (accumulate) {
                MixOne<true>(mix + 2 * (k + j), left, right);
            } else {
                MixOne<false>(mix + 2 * (k + j), left, right);
            }
        }
    });
}
#endif

// The echo pulls an input other than a fusable tap in blocks of this many frames (fewer only
// at the end of a request).
constexpr int32_t EchoPullFrames = 16;

// Writes frames stereo frames into out; always returns 1, since the echo goes on sounding after
// its input has ended. The input is pulled from the predecessor in blocks of 16 frames, straight
// into out, and then run through the line in one pass: nothing the line does reaches the
// predecessor, so this gives what pulling and echoing block by block gives, with one long loop.
// A VoiceTap on a Resampler and StereoDelay gives the same frames and leaves its chain in the
// same state however its pulls are cut (the Resampler loads its window at the same output
// frames, the StereoDelay places each frame by the same history), and its result is not used
// here: that input is pulled in one go, without the calls and set-up of 16-frame blocks.
static int32_t EchoProcess(AudioNode *node, int16_t *out, int32_t frames) {
    Echo *echo = AsEcho(node);
    AudioNode *source = node->pred;
    int32_t pulled = 0;
    if (frames > 0 && VoiceTapFusable(source)) {
        source->Process(source, out, frames);
        pulled = frames;
    }
    while (pulled < frames) {
        int32_t n = frames - pulled < EchoPullFrames ? frames - pulled : EchoPullFrames;
        source->Process(source, out + 2 * pulled, n);
        pulled += n;
    }
    if (frames > 0) RunLine(echo, out, frames);
    return 1;
}

// An Echo whose predecessor is a VoiceTap on a fusable VoiceChain.
bool EchoTrackFusable(const AudioNode *node) {
    return node->kind == NodeEcho && node->pred->pred != nullptr && VoiceTapFusable(node->pred);
}

// The tap's chain is rendered by the path's kernels into scratch, as the echo's pull in one go
// would write it there, then run through the line into the mix.
int32_t MixEchoTrack(AudioNode *node, int16_t gainLeft, int16_t gainRight, int32_t *mix,
                     int32_t frames, bool accumulate, int32_t vectorPath, int16_t *scratch) {
    if (frames <= 0) return 1;
    Echo *echo = AsEcho(node);
    RenderVoiceChain(reinterpret_cast<VoiceTap *>(node->pred)->source, scratch, frames, vectorPath);
#if defined(__x86_64__)
    if (vectorPath == VectorPathAvx2) {
        RunLineIntoMix(echo, scratch, gainLeft, gainRight, mix, frames, accumulate);
        return 1;
    }
#endif
    RunLine(echo, scratch, frames);
    if (accumulate) {
        MixStereo<true>(mix, scratch, gainLeft, gainRight, frames);
    } else {
        MixStereo<false>(mix, scratch, gainLeft, gainRight, frames);
    }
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
    echo->delayFrames = DelayFrames(echo, EchoDefaultDelay);
    SetWeights(echo, EchoDefaultFeedback, EchoDefaultMix, EchoDefaultCross);
    return &echo->node;
}
