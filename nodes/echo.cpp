// Echo: a stereo delay line with same-side and crossed feedback, blended with the dry input.
#include "nodes/echo.h"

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

// Writes frames stereo frames into out, pulling the input in blocks of 16 frames; always
// returns 1, since the echo goes on sounding after its input has ended.
static int32_t EchoProcess(AudioNode *node, int16_t *out, int32_t frames) {
    Echo *echo = AsEcho(node);
    AudioNode *source = node->pred;
    int16_t block[EchoBlockFrames * 2];
    int16_t *line = echo->line;
    int32_t rest = frames;
    while (rest > 0) {
        int32_t n = rest < EchoBlockFrames ? rest : EchoBlockFrames;
        source->Process(source, block, n);
        for (int32_t k = 0; k < n; k++) {
            int32_t inLeft = block[2 * k];
            int32_t inRight = block[2 * k + 1];
            // Read before writing: a delay of 0 repeats the frame written a whole line ago.
            int32_t r = echo->writePos - echo->delayFrames;
            if (r < 0) r += echo->lineLength;
            int32_t delayedLeft = line[2 * r];
            int32_t delayedRight = line[2 * r + 1];
            int32_t w = echo->writePos;
            line[2 * w] = static_cast<int16_t>(
                (echo->inputSame * inLeft + echo->inputCross * inRight +
                 echo->feedbackSame * delayedLeft + echo->feedbackCross * delayedRight) >>
                16);
            line[2 * w + 1] = static_cast<int16_t>(
                (echo->inputSame * inRight + echo->inputCross * inLeft +
                 echo->feedbackSame * delayedRight + echo->feedbackCross * delayedLeft) >>
                16);
            echo->writePos = w + 1 == echo->lineLength ? 0 : w + 1;
            out[2 * k] =
                static_cast<int16_t>((echo->dryGain * inLeft + echo->wetGain * delayedLeft) >> 8);
            out[2 * k + 1] =
                static_cast<int16_t>((echo->dryGain * inRight + echo->wetGain * delayedRight) >> 8);
        }
        out += 2 * n;
        rest -= n;
    }
    return 1;
}

// Releases the delay line, then the record.
static void EchoDispose(AudioNode *node) {
    free(AsEcho(node)->line);
    free(node);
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
    Echo *echo = static_cast<Echo *>(calloc(1, sizeof(Echo)));
    if (echo == nullptr) return nullptr;
    echo->line =
        static_cast<int16_t *>(calloc(static_cast<size_t>(lineLength), 2 * sizeof(int16_t)));
    if (echo->line == nullptr) {
        free(echo);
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
