// Every node kind against a frame-by-frame model written from the node's definition: seeded
// runs with signals at the extremes of the 16-bit range, random steps, pannings, delays and
// amounts, random call sizes, resets and note starts. Output samples, pulls, alive flags and the
// state the definition names must agree exactly, whatever path the node takes internally.
#include "nodes/audio_node.h"
#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"
#include "tests/nodes/fake_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// SplitMix64, the same sequence on every platform.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15u + 1) {}
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // The remainder is taken in 64 bits before narrowing, so the result lies in 0 to bound - 1 and
    // is never negative. The bound must be positive: 0 would divide by zero.
    int32_t Below(int32_t bound) { return int32_t(Next() % uint64_t(bound)); }
    int32_t Between(int32_t low, int32_t high) {
        // Both ends are included. The span is computed in 64 bits because high - low + 1 can
        // exceed 32 bits for wide ranges; Between(-3, 43) picks among 47 values. high must not be
        // below low.
        return int32_t(int64_t{low} + int64_t(Next() % uint64_t(int64_t{high} - low + 1)));
    }
    bool OneIn(int32_t n) { return Below(n) == 0; }
    // Draws evenly over the list's positions, so a repeated value gets more weight: {0, 1, 0, -5}
    // yields 0 half the time. The list must not be empty.
    template <typename T>
    T Pick(std::initializer_list<T> values) {
        return *(values.begin() + Below(int32_t(values.size())));
    }
};

// A stateless hash: the same input gives the same output. Signals and alive flags can therefore be
// asked for by index, by node and model independently, without drawing from the Random that drives
// the test.
uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53u;
    return x ^ (x >> 33);
}

// Sample i of a signal named by seed: often one of the extremes, otherwise any value.
int16_t Noise(uint64_t seed, int64_t i) {
    // The low three bits choose the case and bits 20 to 35 supply the free value. About a quarter
    // of the samples are extremes, so neighbours often differ by the full 65535, the hardest case
    // for interpolation and weighted sums.
    const uint64_t x = Mix(seed * 0x100000001B3u + uint64_t(i));
    switch (x & 7) {
    case 0:
        return -32768;
    case 1:
        return 32767;
    case 2:
        return 0;
    default:
        return int16_t(uint16_t(x >> 20));
    }
}

// A scripted predecessor: the i-th sample it ever writes is signal(i); the k-th pull returns
// result(k). It records every pull and reset.
struct Script {
    // Samples per frame. Pull sizes are counted in frames, while the buffer receives frames *
    // channels samples, so this must match what the node under test expects from its predecessor.
    int channels = 1;
    std::function<int16_t(int64_t)> signal;
    std::function<int32_t(int64_t)> result = [](int64_t) { return int32_t{1}; };
    // Counts samples over the script's whole life, not per pull. A node that asks for one frame
    // too many or too few shifts all later samples, so a wrong pull shows up in the output as well
    // as in the pull list.
    int64_t written = 0;
    std::vector<int32_t> pulls;
    int resets = 0;

    int32_t Pull(int16_t *out, int32_t frames) {
        // The result is looked up before the pull is recorded, so the first pull is number 0.
        const int32_t r = result(int64_t(pulls.size()));
        pulls.push_back(frames);
        for (int64_t i = 0; i < int64_t{frames} * channels; i++)
            out[i] = signal(written++);
        return r;
    }
};

// The AudioNode must stay the first member, because the callbacks cast the AudioNode pointer they
// receive back to ScriptNode. The script is borrowed, not owned, and must outlive the node.
struct ScriptNode {
    AudioNode node;
    Script *script;
};

AudioNode *NewScriptNode(Script *script) {
    // Value initialisation zeroes the members not assigned below. The node comes from new, so its
    // own Dispose releases it with delete.
    auto *n = new ScriptNode{};
    n->script = script;
    n->node.kind = 100;
    n->node.Process = [](AudioNode *node, int16_t *buffer, int32_t frames) {
        return reinterpret_cast<ScriptNode *>(node)->script->Pull(buffer, frames);
    };
    n->node.Dispose = [](AudioNode *node) { delete reinterpret_cast<ScriptNode *>(node); };
    n->node.Set = [](AudioNode *, const TagItem *) {};
    n->node.Get = [](AudioNode *, uint32_t, int32_t *) { return int32_t{0}; };
    // A reset is counted but does not rewind the signal: samples go on from where they were. The
    // model's script behaves the same way, so both still see equal input after a reset.
    n->node.Reset = [](AudioNode *node) { reinterpret_cast<ScriptNode *>(node)->script->resets++; };
    return &n->node;
}

using Upstream = std::function<int32_t(int16_t *, int32_t)>;

// floor(a / 65536) without relying on shifts of negative numbers.
int64_t FloorDiv(int64_t a, int64_t b) {
    // C++ division truncates towards zero, so a negative quotient with a remainder is one too
    // high. For -1 / 65536, q is 0 and becomes -1; for -65536 / 65536 there is no remainder and -1
    // stays.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q -= 1;
    return q;
}

// ---- Models -------------------------------------------------------------------------------

// The Resampler: one window load or refill at most per output frame, linear interpolation with
// the floor of the fraction; a step above 1008 frames is limited to 1008 frames.
struct ResamplerModel {
    Upstream source;
    std::function<void()> resetSource;
    // Position 0 corresponds to buffer[8]. A restart writes 8 zeros and 1016 new frames; a refill
    // keeps the last 16 frames and appends 1008. Both fill all 1024 entries, and the carried
    // frames let interpolation cross the seam.
    int16_t buffer[1024] = {};
    uint32_t position = 0;
    uint32_t step = 65536;
    bool restart = true;

    void SetStep(int32_t value) {
        // The comparison is unsigned, so negative steps turn into huge ones and are limited too:
        // -1 becomes 4294967295 and then 66060288, which is 1008 * 65536. A step of 0 is kept and
        // repeats the same point.
        const uint32_t v = uint32_t(value);
        step = v > 66060288u ? 66060288u : v;
    }
    void Reset() {
        // The reset goes upstream first; here it just marks the window as stale. Position is left
        // alone until the next frame is produced, so a call for 0 frames after a reset still shows
        // the old position.
        if (resetSource) resetSource();
        restart = true;
    }
    int32_t Process(int16_t *out, int32_t frames) {
        int32_t result = 1;
        for (int32_t k = 0; k < frames; k++) {
            // The window is checked before a frame is read, not after the step. A call that ends
            // with the position past the window therefore pulls nothing yet; the next frame asked
            // for does. A call for 0 frames pulls nothing and returns 1.
            if (restart) {
                std::fill(buffer, buffer + 8, int16_t{0});
                result = source(buffer + 8, 1016);
                position = 0;
                restart = false;
            } else if (position >= 66060288u) {
                // Old entries 1008 to 1023 move to 0 to 15, and the position drops by the same
                // 1008 frames, so it still points at the same sample. One refill is enough: with
                // the step limited to 1008 frames, the position is below 2016 frames before it and
                // below 1008 after it.
                std::memmove(buffer, buffer + 1008, 16 * sizeof(int16_t));
                // The result is that of the last pull in this call. Without a pull it stays 1,
                // even if an earlier call already got 0 from the source.
                result = source(buffer + 16, 1008);
                position -= 66060288u;
            }
            const uint32_t i = position >> 16;
            const int64_t frac = position & 65535u;
            const int64_t s0 = buffer[8 + i];
            const int64_t s1 = buffer[9 + i];
            // The difference times the fraction can reach 65535 * 65535, which does not fit in 32
            // bits, hence the 64-bit values. Flooring matters for falling signals: from 0 to -1 at
            // fraction 32768 the result is -1, where truncation would give 0.
            const int64_t value = s0 + FloorDiv((s1 - s0) * frac, 65536);
            EXPECT_TRUE(value >= std::min(s0, s1) && value <= std::max(s0, s1));
            out[k] = int16_t(value);
            position += step;
        }
        return result;
    }
};

// The StereoDelay kept as the whole input history: the delayed side reads the input of
// `delay` frames before, or 0 before the last reset (the history starts empty).
struct StereoDelayModel {
    Upstream source;
    std::function<void()> resetSource;
    std::vector<int16_t> table; // 128 entries, built from the definition
    std::vector<int16_t> input; // every input frame so far
    // A reset moves this mark instead of clearing the history, so indices into input stay valid.
    // It is never negative, so a delay reaching back before the first frame also reads 0.
    int64_t zeroBefore = 0;     // frames before this index read as 0
    int32_t delayLeft = 0;
    int32_t delayRight = 0;
    std::vector<int32_t> pullSizes;

    explicit StereoDelayModel(uint32_t mixFrequency) : table(128) {
        const int64_t f = int64_t{mixFrequency} * 333 / 1000000;
        // The delay grows with the square of the panning. At 44100, f is 14: m = 64 gives 14 *
        // 4096 >> 14 = 3 and m = 128 gives 14. The product is formed before the shift, so small
        // entries round down to 0.
        for (int64_t m = 1; m <= 128; m++)
            table[size_t(m - 1)] = int16_t((f * m * m) >> 14);
    }
    void SetPanning(int32_t p) {
        // Values beyond the sender's range are clamped before they index the table.
        p = std::clamp(p, -128, 128);
        // Both sides are cleared first, so at most one of them is delayed. Panning 128 and -128
        // both use the last entry, table[127]; 0 uses none. Because of the clamp above, negating p
        // cannot overflow even for INT32_MIN.
        delayLeft = 0;
        delayRight = 0;
        if (p > 0) delayLeft = table[size_t(p - 1)];
        if (p < 0) delayRight = table[size_t(-p - 1)];
    }
    void Reset() {
        if (resetSource) resetSource();
        zeroBefore = int64_t(input.size());
    }
    int16_t At(int64_t index) const { return index >= zeroBefore ? input[size_t(index)] : 0; }
    int32_t Process(int16_t *out, int32_t frames) {
        int32_t result = 1;
        int32_t rest = frames;
        while (rest > 0) {
            // The block limit is part of what is tested, since the pull sizes are compared with
            // the node's: 3000 frames must be pulled as 1024, 1024 and 952. The result returned is
            // that of the last block.
            const int32_t n = std::min(rest, 1024);
            std::vector<int16_t> block(static_cast<size_t>(n));
            result = source(block.data(), n);
            pullSizes.push_back(n);
            const int64_t first = int64_t(input.size());
            // The block joins the history before any output is formed, because an undelayed side
            // reads the current frame and a short delay reads earlier frames of the same block.
            input.insert(input.end(), block.begin(), block.end());
            for (int32_t k = 0; k < n; k++) {
                *out++ = At(first + k - delayLeft);
                *out++ = At(first + k - delayRight);
            }
            rest -= n;
        }
        return result;
    }
};

// The Echo: a delayed pair read before the line frame is written, weights from the amounts.
struct EchoModel {
    Upstream source;
    int32_t mixFrequency;
    int32_t lineLength;
    std::vector<int16_t> line;
    int32_t writePos = 0;
    int32_t delayFrames;
    int32_t wet = 0, dry = 0, feedbackCross = 0, inputCross = 0, feedbackSame = 0, inputSame = 0;
    std::vector<int32_t> pullSizes;

    // The starting delay uses the EchoDelay formula with the value 64: at 44100 that is (2822400 +
    // 250) / 500 = 5645 frames. The largest amount in these tests, 255, still stays below the line
    // length; at 500 it gives 255 frames in a line of 256.
    explicit EchoModel(uint32_t f)
        : mixFrequency(int32_t(f)), lineLength(int32_t(((f >> 6) + (f >> 1) + 3) & ~4u)),
          line(size_t(lineLength) * 2), delayFrames(int32_t((int64_t{f} * 64 + 250) / 500)) {
        Weights(128, 128, 255);
    }
    // The four line weights add up to 256 * 256 and the two output weights to 256. With amounts
    // from 0 to 256 none is negative, so each result is a weighted average and stays in the 16-bit
    // range. The defaults 128, 128, 255 give 32640, 32640, 128 and 128.
    void Weights(int32_t fb, int32_t mix, int32_t cr) {
        wet = mix;
        dry = 256 - mix;
        feedbackCross = fb * cr;
        inputCross = (256 - fb) * cr;
        feedbackSame = fb * (256 - cr);
        inputSame = (256 - fb) * (256 - cr);
    }
    void Set(const std::vector<TagItem> &tags) {
        int32_t fb = 0, mix = 0, cr = 0;
        bool mark = false;
        for (const TagItem &t : tags) {
            if (t.tag == EchoDelay) {
                // The delay takes effect without touching the weights, and 250 is half the
                // divisor, so the quotient is rounded to the nearest frame. If a tag occurs twice
                // in a list, the later one wins.
                delayFrames = int32_t((int64_t{t.value} * mixFrequency + 250) / 500);
            } else if (t.tag == EchoFeedback) {
                fb = t.value;
                mark = true;
            } else if (t.tag == EchoMix) {
                mix = t.value;
                mark = true;
            } else if (t.tag == EchoCross) {
                cr = t.value;
                mark = true;
            }
        }
        if (mark) Weights(fb, mix, cr);
    }
    int32_t Process(int16_t *out, int32_t frames) {
        int32_t rest = frames;
        while (rest > 0) {
            // Pulls are at most 16 frames, which fills the 32-sample stereo block. The source's
            // return value is dropped, so this stage reports 1 whatever its predecessor says.
            const int32_t n = std::min(rest, 16);
            int16_t block[32];
            source(block, n);
            pullSizes.push_back(n);
            for (int32_t k = 0; k < n; k++) {
                const int64_t l = block[2 * k], r = block[2 * k + 1];
                // One wrap is enough because the delay is shorter than the line. With delay 0 the
                // read position equals the write position, and as the read comes first it yields
                // the oldest frame, a whole line length back.
                int32_t read = writePos - delayFrames;
                if (read < 0) read += lineLength;
                const int64_t dl = line[2 * size_t(read)], dr = line[2 * size_t(read) + 1];
                const int64_t newLeft =
                    (inputSame * l + inputCross * r + feedbackSame * dl + feedbackCross * dr);
                const int64_t newRight =
                    (inputSame * r + inputCross * l + feedbackSame * dr + feedbackCross * dl);
                // Products and sums stay within 32 bits; the results within 16 bits.
                EXPECT_TRUE(newLeft >= INT32_MIN && newLeft <= INT32_MAX);
                EXPECT_TRUE(newRight >= INT32_MIN && newRight <= INT32_MAX);
                // The line is written only after dl and dr have been read. With delay 0 both sit
                // in the same slot, and writing first would feed the new frame straight back into
                // the output.
                line[2 * size_t(writePos)] = int16_t(FloorDiv(newLeft, 65536));
                line[2 * size_t(writePos) + 1] = int16_t(FloorDiv(newRight, 65536));
                writePos += 1;
                if (writePos == lineLength) writePos = 0;
                *out++ = int16_t(FloorDiv(dry * l + wet * dl, 256));
                *out++ = int16_t(FloorDiv(dry * r + wet * dr, 256));
            }
            rest -= n;
        }
        return 1;
    }
};

// The SampleSource: loop events, block reads between them, position limits. An event out of
// repeats is no hit, and a loop outside the sample or without frames builds no events; a clamp
// into the loop stays inside the sample.
struct SampleSourceModel {
    struct Event {
        // frame is a boundary between frames, not a frame: the event fires when the position
        // reaches it while moving in `direction`. jump is then added to the position and
        // newDirection takes over. Direction 1 reads forwards, 2 backwards.
        int64_t frame, jump;
        int32_t direction, newDirection, repeats;
    };
    const int16_t *data;
    int32_t frameCount;
    // A boundary from 0 to frameCount, both included. Forwards, the next frame read is
    // data[position]; backwards, it is data[position - 1]. A backwards start at frameCount thus
    // begins with the last frame.
    int32_t position = 0;
    int32_t loopStart, loopEnd;
    int32_t direction = 1;
    int32_t loopType;
    int32_t backwards = 0;
    Event a{}, b{};
    // These point into this object's own a and b, so a copied model would still refer to the
    // events of the original.
    Event *first = nullptr, *second = nullptr;

    SampleSourceModel(const int16_t *d, int32_t start, int32_t length, int32_t frames, int32_t type)
        : data(d), frameCount(frames), loopStart(start), loopEnd(start + length - 1),
          loopType(type) {
        Build();
    }
    void Build() {
        // The old events are dropped before the checks, so an unusable loop leaves none armed. A
        // rebuild also restores the full repeat counts, but leaves position and direction as they
        // are.
        first = second = nullptr;
        if (loopType == 0) return;
        if (loopStart < 0 || loopEnd < loopStart || loopEnd >= frameCount) return;
        const int64_t after = int64_t{loopEnd} + 1;
        if (loopType == 1) {
            // For a loop over frames 2 to 4, `after` is 5. Forwards, reaching 5 jumps by -3 to 2.
            // Backwards, reaching 2 jumps by +3 to 5, from where frame 4 is read next.
            a = backwards == 0 ? Event{after, -(after - loopStart), 1, 1, INT32_MAX}
                               : Event{loopStart, after - loopStart, 2, 2, INT32_MAX};
            first = &a;
            return;
        }
        // Loop types other than 0 and 1 end up here, including 3 and -1. The events turn round
        // without a jump, so the frame at the turning point is played twice: forwards up to frame
        // 4, then backwards from boundary 5, starting with frame 4 again.
        a = Event{loopStart, 0, 2, 1, INT32_MAX};
        b = Event{after, 0, 1, 2, INT32_MAX};
        first = &a;
        second = &b;
    }
    void Set(const std::vector<TagItem> &tags) {
        bool rebuild = false;
        for (const TagItem &t : tags) {
            switch (t.tag) {
            case Position: {
                // Backwards offsets count from the sample's end: with 40 frames, Position 0 gives
                // 40. Tags apply in list order, so Backwards has to come before Position for the
                // new direction to count. The subtraction is done in 64 bits to avoid overflow.
                int64_t v = backwards != 0 ? int64_t{frameCount} - t.value : int64_t{t.value};
                position = int32_t(std::clamp<int64_t>(v, 0, frameCount));
                break;
            }
            case LoopType:
                loopType = t.value;
                rebuild = true;
                break;
            case LoopStart:
                loopStart = t.value;
                rebuild = true;
                break;
            case LoopEnd:
                loopEnd = t.value;
                rebuild = true;
                break;
            case Backwards:
                backwards = t.value;
                // A nonzero value of either sign means backwards. `backwards` keeps what was asked
                // for, while `direction` also changes when a loop turns round; offsets and the
                // one-way loop follow the former.
                direction = t.value != 0 ? 2 : 1;
                rebuild = true;
                break;
            case ClampToLoop:
                if (t.value != 0) {
                    int64_t p = position;
                    if (p < loopStart) p = loopStart;
                    if (p > loopEnd) p = loopEnd;
                    position = int32_t(std::clamp<int64_t>(p, 0, frameCount));
                }
                break;
            default:
                break;
            }
        }
        // The events are rebuilt once, after the whole list. A list that moves both loop bounds is
        // judged by the final pair, not by a passing state in which the end lies before the start.
        if (rebuild) Build();
    }
    static bool Armed(const Event *e, int32_t dir) {
        return e != nullptr && e->repeats > 0 && e->direction == dir;
    }
    int32_t Process(int16_t *out, int32_t frames) {
        int32_t result = 1;
        int64_t rest = frames;
        while (rest > 0) {
            int64_t n = rest;
            Event *hit = nullptr;
            const int64_t p = position;
            int64_t copied;
            if (direction == 1) {
                // An event at the current position counts and gives a run of 0 frames. One exactly
                // at the end of the request does not: at position 3 with 2 frames left, an event
                // at 5 waits for the next call.
                if (Armed(first, 1) && p <= first->frame && first->frame < p + rest) {
                    n = first->frame - p;
                    hit = first;
                }
                // The second event is measured against n, already shortened by the first, so the
                // nearer of the two wins.
                if (Armed(second, 1) && p <= second->frame && second->frame < p + n) {
                    n = second->frame - p;
                    hit = second;
                }
                // Frames past the sample's end are not copied and turn the result to 0 for the
                // rest of the call. Ending exactly at the last frame gives over = 0 and still
                // reports 1; the next call for more frames reports 0.
                const int64_t over = p + n - frameCount;
                copied = over > 0 ? n - over : n;
                if (over > 0) result = 0;
                for (int64_t k = 0; k < copied; k++)
                    out[k] = data[p + k];
                position = int32_t(p + copied);
            } else {
                // The mirror of the forward test: an event at p counts, one at p - rest is left
                // for the next call.
                if (Armed(first, 2) && p - rest < first->frame && first->frame <= p) {
                    n = p - first->frame;
                    hit = first;
                }
                if (Armed(second, 2) && p - n < second->frame && second->frame <= p) {
                    n = p - second->frame;
                    hit = second;
                }
                const int64_t over = n - p;
                copied = over > 0 ? p : n;
                if (over > 0) result = 0;
                for (int64_t k = 0; k < copied; k++)
                    out[k] = data[p - 1 - k];
                position = int32_t(p - copied);
            }
            // The run keeps its full length n; the part the sample could not supply is silence.
            for (int64_t k = copied; k < n; k++)
                out[k] = 0;
            out += n;
            rest -= n;
            if (hit != nullptr && hit->repeats >= 1) {
                // The jump comes after the copy, when the position stands on the event's boundary.
                // The loop continues with the frames still missing, so one call can pass through a
                // short loop many times. A jump or a turn leads away from the event, so runs of 0
                // frames cannot repeat forever.
                position = int32_t(position + hit->jump);
                direction = hit->newDirection;
                hit->repeats -= 1;
            }
        }
        return result;
    }
};

// ---- Drivers ------------------------------------------------------------------------------

int32_t CallSize(Random &random) {
    if (random.OneIn(3)) return random.Between(0, 5000);
    // The fixed sizes cluster around the block sizes of the models, such as 16, 1008, 1016 and
    // 1024, where splitting and refilling go wrong most easily. 0 is included because a call
    // without frames must not pull.
    return random.Pick<int32_t>({0,    1,    2,    3,    4,    5,    7,    8,   9,
                                 15,   16,   17,   31,   63,   64,   65,   100, 1007,
                                 1008, 1009, 1016, 1023, 1024, 1025, 2048, 3000});
}

std::vector<int16_t> ProcessNode(AudioNode *node, int32_t frames, int channels, int32_t *result) {
    // Guard samples after the frames must survive the call.
    std::vector<int16_t> out(size_t(frames) * size_t(channels) + 32, int16_t{0x5A5A});
    *result = node->Process(node, out.data(), frames);
    // The guard also keeps data() a usable pointer when 0 frames are asked for. Samples inside the
    // range that a node leaves unwritten keep the fill value and normally fail the later
    // comparison with the model.
    for (size_t i = size_t(frames) * size_t(channels); i < out.size(); i++)
        EXPECT_EQ(out[i], 0x5A5A) << "written past the frames asked for";
    out.resize(size_t(frames) * size_t(channels));
    return out;
}

TEST(NodeConformance, ResamplerMatchesItsDefinitionSampleForSample) {
    for (uint64_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Random random(seed);
        // Node and model each get a script of their own with the same signal, so neither can
        // disturb the other's input. Equal output then also requires equal consumption.
        Script nodeSource, modelSource;
        for (Script *s : {&nodeSource, &modelSource}) {
            s->signal = [seed](int64_t i) { return Noise(seed, i); };
            s->result = [seed](int64_t k) {
                return int32_t((Mix(seed + 77 * uint64_t(k)) & 3) != 0);
            };
        }
        // Declared after the scripts, so it goes out of scope before them; its first node holds a
        // plain pointer to nodeSource.
        OwnedList list;
        list.Add(NewScriptNode(&nodeSource));
        AudioNode *node = list.Add(NewResampler());
        ASSERT_NE(node, nullptr);
        ResamplerModel model;
        model.source = [&](int16_t *out, int32_t n) { return modelSource.Pull(out, n); };
        model.resetSource = [&] { modelSource.resets++; };
        int64_t total = 0;
        for (int call = 0; call < 80 && total < 60000 && modelSource.written < 400000; call++) {
            if (random.OneIn(3)) {
                const int32_t step =
                    random.OneIn(4)
                        ? random.Pick<int32_t>({0, 1, 65535, 65536, 65537, 32768, 131072, 66060287,
                                                66060288, 66060289, INT32_MAX, -1, INT32_MIN})
                    : random.OneIn(2) ? random.Between(0, 300000)
                                      : random.Between(0, 66060288);
                // The Panning tag is one the model knows nothing of; the node has to pass over it
                // and still find the step behind it.
                TagItem tags[] = {{Panning, 3}, {PitchStep, step}, {TagEnd, 0}};
                node->Set(node, tags);
                model.SetStep(step);
            }
            if (random.OneIn(12)) {
                node->Reset(node);
                model.Reset();
            }
            // Large steps pull up to 1008 source frames per output frame: keep such calls short.
            const int32_t frames =
                model.step > (64u << 16) ? std::min(CallSize(random), 100) : CallSize(random);
            total += frames;
            int32_t nodeResult = -1;
            std::vector<int16_t> got = ProcessNode(node, frames, 1, &nodeResult);
            std::vector<int16_t> want(static_cast<size_t>(frames));
            const int32_t modelResult = model.Process(want.data(), frames);
            ASSERT_EQ(got, want) << "call " << call << " of " << frames << " frames";
            ASSERT_EQ(nodeResult, modelResult) << "call " << call;
            // Just the number of pulls is compared per call, which is cheap and locates a
            // deviation; the full lists of sizes are compared once at the end.
            ASSERT_EQ(nodeSource.pulls.size(), modelSource.pulls.size()) << "call " << call;
            const Resampler *r = reinterpret_cast<const Resampler *>(node);
            ASSERT_EQ(r->position, model.position) << "call " << call;
            ASSERT_EQ(r->step, model.step);
        }
        EXPECT_EQ(nodeSource.pulls, modelSource.pulls);
        EXPECT_EQ(nodeSource.resets, modelSource.resets);
    }
}

TEST(NodeConformance, StereoDelayMatchesItsDefinitionSampleForSample) {
    for (uint64_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Random random(seed);
        const uint32_t mixFrequency =
            random.Pick<uint32_t>({8000, 11025, 22050, 44100, 48000, 96000, 192000});
        StereoDelayModel model(mixFrequency);
        // The table is prefilled with -7, a value the model cannot produce, so an entry
        // BuildDelayTable leaves unwritten shows up in the comparison.
        std::vector<int16_t> table(DelayTableEntries, int16_t{-7});
        BuildDelayTable(table.data(), mixFrequency);
        ASSERT_EQ(table, model.table) << mixFrequency;

        Script nodeSource, modelSource;
        for (Script *s : {&nodeSource, &modelSource}) {
            s->signal = [seed](int64_t i) { return Noise(seed, i); };
            s->result = [seed](int64_t k) { return int32_t((Mix(seed * 3 + uint64_t(k)) & 1)); };
        }
        OwnedList list;
        list.Add(NewScriptNode(&nodeSource));
        AudioNode *node = list.Add(NewStereoDelay(table.data()));
        model.source = [&](int16_t *out, int32_t n) { return modelSource.Pull(out, n); };
        model.resetSource = [&] { modelSource.resets++; };
        for (int call = 0; call < 80; call++) {
            if (random.OneIn(2)) {
                std::vector<TagItem> tags;
                const int count = random.Between(1, 3);
                for (int i = 0; i < count; i++) {
                    const int32_t p = random.OneIn(10)
                                          ? random.Pick<int32_t>({INT32_MIN, -1000, 129, 40000})
                                          : random.Between(-128, 128);
                    tags.push_back({Panning, p});
                    // The model takes the pannings one by one while the node gets them in one
                    // list, so with several in a list the last must win.
                    model.SetPanning(p);
                    if (random.OneIn(3)) tags.push_back({PitchStep, p});
                }
                tags.push_back({TagEnd, 0});
                node->Set(node, tags.data());
            }
            if (random.OneIn(8)) {
                node->Reset(node);
                model.Reset();
            }
            const int32_t frames = CallSize(random);
            int32_t nodeResult = -1;
            std::vector<int16_t> got = ProcessNode(node, frames, 2, &nodeResult);
            std::vector<int16_t> want(static_cast<size_t>(frames) * 2);
            const int32_t modelResult = model.Process(want.data(), frames);
            ASSERT_EQ(got, want) << "call " << call << " of " << frames << " frames";
            ASSERT_EQ(nodeResult, modelResult) << "call " << call;
            ASSERT_EQ(nodeSource.pulls, model.pullSizes) << "call " << call;
            const StereoDelay *d = reinterpret_cast<const StereoDelay *>(node);
            ASSERT_EQ(d->delayLeft, model.delayLeft);
            ASSERT_EQ(d->delayRight, model.delayRight);
            ASSERT_TRUE(d->delayLeft == 0 || d->delayRight == 0);
        }
        EXPECT_EQ(nodeSource.resets, modelSource.resets);
    }
}

TEST(NodeConformance, EchoMatchesItsDefinitionSampleForSample) {
    for (uint64_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Random random(seed);
        // Low frequencies give delays of 1 to 15 frames and delays close to the line length.
        const uint32_t mixFrequency =
            random.Pick<uint32_t>({500, 1000, 3000, 8000, 11025, 22050, 44100, 48000, 192000});
        Script nodeSource, modelSource;
        for (Script *s : {&nodeSource, &modelSource}) {
            s->channels = 2;
            s->signal = [seed](int64_t i) { return Noise(seed, i); };
            // The predecessor alternates between 0 and 1. The model returns 1 regardless, so a
            // node that passed the predecessor's flag on would fail.
            s->result = [](int64_t k) { return int32_t(k % 2); };
        }
        OwnedList list;
        list.Add(NewScriptNode(&nodeSource));
        AudioNode *node = list.Add(NewEcho(mixFrequency, EchoPrivate));
        ASSERT_NE(node, nullptr);
        EchoModel model(mixFrequency);
        model.source = [&](int16_t *out, int32_t n) { return modelSource.Pull(out, n); };
        const Echo *echo = reinterpret_cast<const Echo *>(node);
        ASSERT_EQ(echo->lineLength, model.lineLength);
        ASSERT_EQ(echo->delayFrames, model.delayFrames);
        int64_t total = 0;
        // Up to three line lengths are played, so at the lower rates the write position wraps and
        // old frames are read back; at the higher ones the call limit may end the run first.
        for (int call = 0; call < 60 && total < 3 * int64_t{model.lineLength}; call++) {
            if (random.OneIn(3)) {
                std::vector<TagItem> tags;
                auto amount = [&random] {
                    return random.OneIn(4) ? random.Pick<int32_t>({0, 1, 127, 128, 254, 255})
                                           : random.Between(0, 255);
                };
                if (random.OneIn(4)) {
                    // A partial list: absent amounts count as 0, no amount keeps the weights.
                    if (random.OneIn(2)) tags.push_back({EchoFeedback, amount()});
                    if (random.OneIn(2)) tags.push_back({EchoMix, amount()});
                    if (random.OneIn(2)) tags.push_back({EchoCross, amount()});
                    if (random.OneIn(2)) tags.push_back({EchoDelay, amount()});
                    if (random.OneIn(3)) tags.push_back({Panning, 5});
                } else {
                    tags = {{EchoFeedback, amount()},
                            {EchoMix, amount()},
                            {EchoCross, amount()},
                            {EchoDelay, amount()}};
                }
                model.Set(tags);
                // The terminator is for the node alone: the model walks the vector by its size and
                // is given the list before the terminator is added.
                tags.push_back({TagEnd, 0});
                node->Set(node, tags.data());
            }
            const int32_t frames = CallSize(random);
            total += frames;
            int32_t nodeResult = -1;
            std::vector<int16_t> got = ProcessNode(node, frames, 2, &nodeResult);
            std::vector<int16_t> want(static_cast<size_t>(frames) * 2);
            const int32_t modelResult = model.Process(want.data(), frames);
            ASSERT_EQ(got, want) << "call " << call << " of " << frames << " frames, delay "
                                 << model.delayFrames << " of " << model.lineLength;
            ASSERT_EQ(nodeResult, modelResult);
            ASSERT_EQ(nodeSource.pulls, model.pullSizes);
            ASSERT_EQ(echo->writePos, model.writePos);
            ASSERT_EQ(echo->delayFrames, model.delayFrames);
            ASSERT_EQ(echo->wetGain, model.wet);
            ASSERT_EQ(echo->dryGain, model.dry);
            ASSERT_EQ(echo->feedbackCross, model.feedbackCross);
            ASSERT_EQ(echo->inputCross, model.inputCross);
            ASSERT_EQ(echo->feedbackSame, model.feedbackSame);
            ASSERT_EQ(echo->inputSame, model.inputSame);
        }
        // The whole line is compared at the end, two samples per frame, to find wrong frames that
        // have not yet reached the output.
        ASSERT_EQ(std::vector<int16_t>(echo->line, echo->line + 2 * echo->lineLength), model.line);
    }
}

// Random tag lists of the kinds a SampleSource accepts (and a few it must skip).
std::vector<TagItem> SourceTags(Random &random, int32_t frameCount) {
    std::vector<TagItem> tags;
    const int count = random.Between(1, 4);
    for (int i = 0; i < count; i++) {
        switch (random.Below(8)) {
        case 0:
        case 1:
            tags.push_back({Position, random.Between(-3, frameCount + 3)});
            break;
        case 2:
            tags.push_back({Backwards, random.Pick<int32_t>({0, 1, 0, -5})});
            break;
        case 3:
            tags.push_back({LoopType, random.Pick<int32_t>({0, 1, 2, 3, -1})});
            break;
        case 4:
            // Start and end are drawn independently and may be -1 or frameCount, so reversed loops
            // and loops outside the sample occur and must leave the source without events.
            tags.push_back({LoopStart, random.Between(-1, frameCount)});
            break;
        case 5:
            tags.push_back({LoopEnd, random.Between(-1, frameCount)});
            break;
        case 6:
            tags.push_back({ClampToLoop, random.Pick<int32_t>({0, 1})});
            break;
        default:
            tags.push_back({random.Pick<uint32_t>({PitchStep, Panning, EchoMix, 8u}), 9});
            break;
        }
    }
    return tags;
}

TEST(NodeConformance, SampleSourceMatchesItsDefinitionFrameForFrame) {
    for (uint64_t seed = 1; seed <= 400; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Random random(seed);
        // Samples are at most 40 frames long while calls go up to 90, so a single call can run
        // over the end or go round a loop several times. Loops of one frame occur as well.
        const int32_t frameCount = random.Between(1, 40);
        std::vector<int16_t> data(static_cast<size_t>(frameCount));
        for (int32_t i = 0; i < frameCount; i++)
            data[size_t(i)] = int16_t(1000 + i); // names the frame it came from
        const int32_t loopType = random.Pick<int32_t>({0, 1, 2, 3, 1, 2});
        int32_t loopStart = 0, loopLength = 0;
        if (loopType != 0) {
            loopStart = random.Below(frameCount);
            // The length is drawn from what remains after the start, so the initial loop is valid:
            // with 40 frames and start 39 it can only be 1.
            loopLength = random.Between(1, frameCount - loopStart);
        }
        AudioNode *node = NewSampleSource(data.data(), loopStart, loopLength, frameCount, loopType);
        ASSERT_NE(node, nullptr);
        SampleSourceModel model(data.data(), loopStart, loopLength, frameCount, loopType);
        SampleSource *source = reinterpret_cast<SampleSource *>(node);
        for (int call = 0; call < 40; call++) {
            if (random.OneIn(2)) {
                std::vector<TagItem> tags = SourceTags(random, frameCount);
                model.Set(tags);
                tags.push_back({TagEnd, 0});
                node->Set(node, tags.data());
            }
            if (random.OneIn(15) && model.first != nullptr) {
                // Events close to running out of repeats.
                const int32_t repeats = random.Between(0, 3);
                // The counts start at INT32_MAX and would not run out within a test, so they are
                // written straight into the node's record. The model gets the same values, or the
                // two would part at the next event.
                source->eventA.repeats = repeats;
                model.a.repeats = repeats;
                if (model.second != nullptr) {
                    source->eventB.repeats = repeats;
                    model.b.repeats = repeats;
                }
            }
            const int32_t frames = random.OneIn(2) ? random.Between(0, 12) : random.Between(0, 90);
            int32_t nodeResult = -1;
            std::vector<int16_t> got = ProcessNode(node, frames, 1, &nodeResult);
            std::vector<int16_t> want(static_cast<size_t>(frames));
            const int32_t modelResult = model.Process(want.data(), frames);
            ASSERT_EQ(got, want) << "call " << call;
            ASSERT_EQ(nodeResult, modelResult) << "call " << call;
            ASSERT_EQ(source->position, model.position) << "call " << call;
            ASSERT_EQ(source->direction, model.direction) << "call " << call;
            int32_t value = -1;
            ASSERT_EQ(node->Get(node, Position, &value), 1);
            ASSERT_EQ(value, model.position);
        }
        node->Dispose(node);
    }
}

// A whole channel: SampleSource -> Resampler -> StereoDelay pulled through a VoiceTap and an
// Echo, against the models chained the same way, with note starts, ticks and echo changes.
TEST(NodeConformance, AChannelMatchesTheChainedDefinitions) {
    for (uint64_t seed = 1; seed <= 30; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Random random(seed);
        const int32_t frameCount = random.Between(1, 6000);
        std::vector<int16_t> data(static_cast<size_t>(frameCount));
        for (int32_t i = 0; i < frameCount; i++)
            data[size_t(i)] = Noise(seed, i);
        const int32_t loopType = random.Pick<int32_t>({0, 1, 2});
        int32_t loopStart = 0, loopLength = 0;
        if (loopType != 0) {
            loopStart = random.Below(frameCount);
            loopLength = random.Between(1, frameCount - loopStart);
        }
        std::vector<int16_t> table(DelayTableEntries);
        BuildDelayTable(table.data(), 44100);

        OwnedList voice;
        OwnedList effect;
        voice.Add(NewSampleSource(data.data(), loopStart, loopLength, frameCount, loopType));
        voice.Add(NewResampler());
        voice.Add(NewStereoDelay(table.data()));
        effect.Add(NewVoiceTap(&voice.list));
        // True in half of the seeds. Without the echo the tap is the last node, so the voice's own
        // alive flag is checked; with it, the echo's constant 1 is.
        const bool withEcho = random.OneIn(2) == 0;
        if (withEcho) effect.Add(NewEcho(44100, EchoShared));

        SampleSourceModel sourceModel(data.data(), loopStart, loopLength, frameCount, loopType);
        ResamplerModel resamplerModel;
        resamplerModel.source = [&](int16_t *out, int32_t n) {
            return sourceModel.Process(out, n);
        };
        StereoDelayModel delayModel(44100);
        delayModel.source = [&](int16_t *out, int32_t n) { return resamplerModel.Process(out, n); };
        // The reset chain ends at the resampler: the source model has no reset, so
        // resamplerModel.resetSource stays empty and its Reset skips the call.
        delayModel.resetSource = [&] { resamplerModel.Reset(); };
        EchoModel echoModel(44100);
        echoModel.source = [&](int16_t *out, int32_t n) { return delayModel.Process(out, n); };

        // The list is taken by value, so the terminator added here does not reach the caller's
        // vector.
        auto send = [](NodeList *list, std::vector<TagItem> tags) {
            tags.push_back({TagEnd, 0});
            NodeListSet(list, tags.data());
        };
        for (int call = 0; call < 40; call++) {
            // The first call starts a note in each run; later ones hit the chain in the middle of
            // a sample, with old frames still in the resampler window and the delay history.
            if (call == 0 || random.OneIn(6)) {
                // A note start: reset from the chain's end, then direction and position.
                const int32_t backwards = random.Pick<int32_t>({0, 0, 1});
                const int32_t offset = random.Between(0, frameCount);
                AudioNode *last = voice.list.tailPred;
                last->Reset(last);
                delayModel.Reset();
                send(&voice.list, {{Backwards, backwards}, {Position, offset}});
                sourceModel.Set({{Backwards, backwards}, {Position, offset}});
            }
            if (random.OneIn(2)) {
                const int32_t step =
                    random.OneIn(3) ? random.Between(0, 1 << 20) : random.Between(20000, 200000);
                const int32_t panning = random.Between(-128, 128);
                // Step and panning go out as separate broadcasts over the whole voice chain, while
                // each model is given its own value directly. Nodes that react to a tag not meant
                // for them would therefore drift from the models.
                send(&voice.list, {{PitchStep, step}});
                send(&voice.list, {{Panning, panning}});
                resamplerModel.SetStep(step);
                delayModel.SetPanning(panning);
            }
            if (withEcho && random.OneIn(5)) {
                std::vector<TagItem> tags = {{EchoFeedback, random.Between(0, 255)},
                                             {EchoMix, random.Between(0, 255)},
                                             {EchoCross, random.Between(0, 255)},
                                             {EchoDelay, random.Between(0, 255)}};
                echoModel.Set(tags);
                send(&effect.list, tags);
            }
            const int32_t frames = CallSize(random);
            int32_t nodeResult = -1;
            std::vector<int16_t> got = ProcessNode(effect.list.tailPred, frames, 2, &nodeResult);
            std::vector<int16_t> want(static_cast<size_t>(frames) * 2);
            // The models are pulled from the end just like the nodes, so block splitting in one
            // stage decides the call sizes seen by the stage before it, and an error anywhere in
            // the chain reaches this comparison.
            const int32_t modelResult = withEcho ? echoModel.Process(want.data(), frames)
                                                 : delayModel.Process(want.data(), frames);
            ASSERT_EQ(got, want) << "call " << call << " of " << frames << " frames";
            ASSERT_EQ(nodeResult, modelResult) << "call " << call;
        }
        EXPECT_EQ(NodeListGet(&effect.list, EchoKind), withEcho ? EchoShared : 0);
    }
}

} // namespace
