// SampleSource: reads a sample's frames forwards or backwards and follows its loop through up
// to two loop events.
#include "nodes/sample_source.h"
#include "base/allocation.h"
#include "base/vector128.h"

static constexpr int32_t Forwards = 1;
static constexpr int32_t Reverse = 2;
static constexpr int32_t RepeatsAfterBuild = 2147483647;

static SampleSource *AsSampleSource(AudioNode *node) {
    return reinterpret_cast<SampleSource *>(node);
}

static void SetEvent(LoopEvent *event, int32_t frame, int32_t jump, int32_t direction,
                     int32_t newDirection) {
    event->frame = frame;
    event->jump = jump;
    event->direction = direction;
    event->newDirection = newDirection;
    event->repeats = RepeatsAfterBuild;
}

// Builds the loop events from loopType, loopStart, loopEnd and backwards; position and direction
// stay. A loop that does not lie inside the sample or holds no frame is played as no loop: its
// events would move the read position outside the data.
static void BuildLoopEvents(SampleSource *source) {
    source->firstEvent = nullptr;
    source->secondEvent = nullptr;
    if (source->loopType == 0) return;
    if (source->loopStart < 0 || source->loopEnd < source->loopStart ||
        source->loopEnd >= source->frameCount) {
        return;
    }
    int32_t afterEnd = source->loopEnd + 1;
    int32_t length = afterEnd - source->loopStart;
    if (source->loopType == 1) {
        if (source->backwards == 0) {
            SetEvent(&source->eventA, afterEnd, -length, Forwards, Forwards);
        } else {
            SetEvent(&source->eventA, source->loopStart, length, Reverse, Reverse);
        }
        source->firstEvent = &source->eventA;
        return;
    }
    SetEvent(&source->eventA, source->loopStart, 0, Reverse, Forwards);
    SetEvent(&source->eventB, afterEnd, 0, Forwards, Reverse);
    source->firstEvent = &source->eventA;
    source->secondEvent = &source->eventB;
}

static int32_t LimitToSample(const SampleSource *source, int64_t position) {
    if (position > source->frameCount) return source->frameCount;
    if (position < 0) return 0;
    return static_cast<int32_t>(position);
}

// Writes the frames from[0 .. frames - 1] into out last first. Eight frames at a time are
// reversed in vector lanes: the four 32-bit lanes in reverse order, then the two halves of
// each swapped.
static void CopyReversed(const int16_t *from, int16_t *out, int32_t frames) {
    int32_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        Uint32x4 block = reinterpret_cast<Uint32x4>(LoadInt16x8(from + frames - k - 8));
        block = __builtin_shufflevector(block, block, 3, 2, 1, 0);
        StoreInt16x8(out + k, reinterpret_cast<Int16x8>((block << 16) | (block >> 16)));
    }
    for (; k < frames; k++)
        out[k] = from[frames - 1 - k];
}

// An event that has used up its repeats is no longer a hit: one left at the read position
// would otherwise stop the read for good (n = 0 without firing).
static bool Armed(const LoopEvent *event, int32_t direction) {
    return event != nullptr && event->repeats > 0 && event->direction == direction;
}

// The read state right after the first event last fired in this call.
struct LoopPass {
    int32_t written;  // frames of the call written by then; -1 before the first firing
    int32_t position; // position and direction after that firing
    int32_t direction;
    int32_t firstRepeats; // repeats of both events after that firing
    int32_t secondRepeats;
};

// A loop in steady state repeats its output: from one firing of the first event to the next,
// position and direction come back to the same values. Once such a period has been written,
// as many whole periods as fit into rest are copied from it instead of being read pass by pass
// (a one-frame loop at the largest pitch step makes a thousand passes per call), and the events
// lose the repeats those passes would have used. Only periods whose every firing still finds
// its event armed are copied, so the output is exactly that of the pass-by-pass read.
// Returns the frames written at out: whole periods, or none.
static int32_t RepeatLoopPasses(SampleSource *source, LoopPass *pass, int32_t written, int16_t *out,
                                int32_t rest) {
    LoopEvent *first = source->firstEvent;
    LoopEvent *second = source->secondEvent;
    int32_t repeated = 0;
    if (pass->written >= 0 && pass->position == source->position &&
        pass->direction == source->direction) {
        const int32_t period = written - pass->written;
        const int32_t firstFires = pass->firstRepeats - first->repeats;
        const int32_t secondFires = second != nullptr ? pass->secondRepeats - second->repeats : 0;
        if (period > 0 && firstFires > 0) {
            // At least one frame stays for the pass-by-pass read: an event exactly at the end of
            // the request fires only in the next call.
            int32_t periods = (rest - 1) / period;
            if (first->repeats / firstFires < periods) periods = first->repeats / firstFires;
            if (secondFires > 0 && second->repeats / secondFires < periods) {
                periods = second->repeats / secondFires;
            }
            if (periods > 0) {
                // Each copy reads only frames already written: the period and the copies before.
                const int16_t *start = out - period;
                const size_t total = size_t(periods) * size_t(period);
                size_t done = 0;
                while (done < total) {
                    size_t chunk = size_t(period) + done;
                    if (chunk > total - done) chunk = total - done;
                    memcpy(out + done, start, chunk * sizeof(int16_t));
                    done += chunk;
                }
                first->repeats -= periods * firstFires;
                if (secondFires > 0) second->repeats -= periods * secondFires;
                repeated = static_cast<int32_t>(total);
            }
        }
    }
    pass->written = written + repeated;
    pass->position = source->position;
    pass->direction = source->direction;
    pass->firstRepeats = first->repeats;
    pass->secondRepeats = second != nullptr ? second->repeats : 0;
    return repeated;
}

// Writes frames mono frames into out, running from event to event; returns 0 when the read ran
// past the end (forwards) or before the start (backwards) of the data, else 1.
static int32_t SampleSourceProcess(AudioNode *node, int16_t *out, int32_t frames) {
    SampleSource *source = AsSampleSource(node);
    int32_t alive = 1;
    int32_t rest = frames;
    LoopPass pass = {-1, 0, 0, 0, 0};
    while (rest > 0) {
        int32_t n = rest;
        LoopEvent *hit = nullptr;
        int64_t position = source->position;
        int32_t copied;
        if (source->direction == Forwards) {
            LoopEvent *event = source->firstEvent;
            if (Armed(event, Forwards) && position <= event->frame &&
                event->frame < position + rest) {
                n = static_cast<int32_t>(event->frame - position);
                hit = event;
            }
            event = source->secondEvent;
            if (Armed(event, Forwards) && position <= event->frame && event->frame < position + n) {
                n = static_cast<int32_t>(event->frame - position);
                hit = event;
            }
            int64_t over = position + n - source->frameCount;
            copied = n;
            if (over > 0) {
                alive = 0;
                copied = static_cast<int32_t>(n - over);
            }
            if (copied > 0) {
                memcpy(out, source->data + source->position,
                       static_cast<size_t>(copied) * sizeof(int16_t));
            }
            source->position += copied;
        } else {
            LoopEvent *event = source->firstEvent;
            if (Armed(event, Reverse) && position - rest < event->frame &&
                event->frame <= position) {
                n = static_cast<int32_t>(position - event->frame);
                hit = event;
            }
            event = source->secondEvent;
            if (Armed(event, Reverse) && position - n < event->frame && event->frame <= position) {
                n = static_cast<int32_t>(position - event->frame);
                hit = event;
            }
            copied = n;
            if (n > source->position) {
                alive = 0;
                copied = source->position;
            }
            CopyReversed(source->data + source->position - copied, out, copied);
            source->position -= copied;
        }
        if (copied < n) {
            memset(out + copied, 0, static_cast<size_t>(n - copied) * sizeof(int16_t));
        }
        out += n;
        rest -= n;
        if (hit != nullptr) {
            // A hit lies inside the data, so the jump keeps position within 0..frameCount.
            source->position += hit->jump;
            source->direction = hit->newDirection;
            hit->repeats -= 1;
            if (hit == source->firstEvent) {
                int32_t repeated = RepeatLoopPasses(source, &pass, frames - rest, out, rest);
                out += repeated;
                rest -= repeated;
            }
        }
    }
    return alive;
}

// Releases the record; the sample data belongs to the module.
static void SampleSourceDispose(AudioNode *node) {
    Release(node);
}

// Applies Position, LoopType, LoopStart, LoopEnd, Backwards and ClampToLoop in list order; the
// loop events are rebuilt once at the end when a loop or direction tag was among them.
static void SampleSourceSet(AudioNode *node, const TagItem *tags) {
    SampleSource *source = AsSampleSource(node);
    bool rebuild = false;
    for (const TagItem *item = tags; item->tag != TagEnd; item++) {
        int32_t value = item->value;
        switch (item->tag) {
        case Position: {
            // Playing backwards, the position given counts from the end of the sample.
            int64_t from = value;
            if (source->backwards != 0) from = int64_t{source->frameCount} - value;
            source->position = LimitToSample(source, from);
            break;
        }
        case LoopType:
            source->loopType = value;
            rebuild = true;
            break;
        case LoopStart:
            source->loopStart = value;
            rebuild = true;
            break;
        case LoopEnd:
            source->loopEnd = value;
            rebuild = true;
            break;
        case Backwards:
            source->backwards = value;
            source->direction = value != 0 ? Reverse : Forwards;
            rebuild = true;
            break;
        case ClampToLoop:
            if (value != 0) {
                int32_t position = source->position;
                if (position < source->loopStart) position = source->loopStart;
                if (position > source->loopEnd) position = source->loopEnd;
                // A loop outside the sample must not carry the read position out of the data.
                source->position = LimitToSample(source, position);
            }
            break;
        default:
            break;
        }
    }
    if (rebuild) BuildLoopEvents(source);
}

// Knows Position: the read position as stored (for backwards play counted from the start).
static int32_t SampleSourceGet(AudioNode *node, uint32_t attribute, int32_t *value) {
    if (attribute != Position) return 0;
    *value = AsSampleSource(node)->position;
    return 1;
}

// Nothing is buffered; the note start gives the position anew.
static void SampleSourceReset(AudioNode *) {}

// Takes frameCount (at least 1) frames of data (borrowed) and the loop as start, length and type;
// returns a source positioned at frame 0, forwards, or null when memory runs out.
AudioNode *NewSampleSource(const int16_t *data, int32_t loopStart, int32_t loopLength,
                           int32_t frameCount, int32_t loopType) {
    SampleSource *source = static_cast<SampleSource *>(AllocZeroed(1, sizeof(SampleSource)));
    if (source == nullptr) return nullptr;
    source->node.Process = SampleSourceProcess;
    source->node.Dispose = SampleSourceDispose;
    source->node.Set = SampleSourceSet;
    source->node.Get = SampleSourceGet;
    source->node.Reset = SampleSourceReset;
    source->node.kind = NodeSampleSource;
    source->data = data;
    // A negative count would make the position limits meaningless; it reads as no data.
    source->frameCount = frameCount > 0 ? frameCount : 0;
    source->loopStart = loopStart;
    // The end can leave the 32-bit range only for a loop that overruns the sample, which is
    // played as no loop anyway; saturating keeps it recognisable as such.
    int64_t loopEnd = int64_t{loopStart} + loopLength - 1;
    if (loopEnd > INT32_MAX) loopEnd = INT32_MAX;
    if (loopEnd < INT32_MIN) loopEnd = INT32_MIN;
    source->loopEnd = static_cast<int32_t>(loopEnd);
    source->direction = Forwards;
    source->loopType = loopType;
    BuildLoopEvents(source);
    return &source->node;
}
