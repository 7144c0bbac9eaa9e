// The sequencer against a reference model of its arithmetic written independently of the
// engine (tick by tick, over random writer-built modules), and edge cases of the effect,
// row, tick and render rules that would expose a wrong width, order or condition.
#include "player_fixture.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

namespace playertest {
namespace {

// --- reference model ------------------------------------------------------------------
// Channel-level state only: the voice nodes are not modelled, the model reads back what the
// engine sent them (step, panning delays, note start position and direction, echo weights).
namespace reference {

// Marks a countdown that is not running. In patternDelay the same value means the song is stopped,
// since Tick treats a delay of 16 or more that way.
constexpr int32_t Idle = 0x7FFFFFFF;
// Stands for an absent envelope, sustain point or loop end. As the largest 16-bit value it also
// loses each "smaller point" comparison in Release, which depends on that.
constexpr uint16_t None = 0xFFFF;
// The largest resampling step, 1008 source frames per output frame in 16.16 fixed point. PitchStep
// caps its result here.
constexpr uint32_t StepLimit = 1008u << 16;

// Playback state of one envelope. While a segment runs, point already names the point it leads to
// and remaining counts the ticks left. With remaining 0 the next StepEnv call evaluates the point
// itself. The sustain and loop fields are copies of the record, so Release can clear them for one
// note without touching the module.
struct Env {
    uint16_t envelope = None, remaining = 0, point = 0;
    int16_t length = 0;
    int32_t delta = 0;
    int16_t start = 0;
    uint16_t sustainA = None, sustainB = None, loopEnd = None;
};

// One track's state. Volume, panning and pitch are stored multiplied by the player's speed, so a
// slide can move by a fraction of a unit per tick and still be an integer. Code that changes the
// speed has to rescale them, as Tick does around TempoCommands.
struct Ch {
    int32_t instrument = 0, active = 0, muted = 0, volume = 0, panning = 0, pitch = 0;
    int16_t gainLeft = 0, gainRight = 0;
    int16_t volumeSlide = 0, panningSlide = 0, pitchSlide = 0, portamentoStep = 0;
    // Entry 0 stays 0, the plain note. Entries 1 and 2 are speed-scaled pitch offsets, picked in
    // turn by the player's arpeggioTick.
    int16_t arpeggio[3] = {0, 0, 0};
    // The target is kept in natural units, unlike pitch, and multiplied by the speed where it is
    // used. It therefore survives a speed change without rescaling.
    int16_t portamentoTarget = 576, vibratoSpeed = 0, vibratoDepth = 0, vibratoPhase = 0;
    Env venv, penv;
    int16_t venvValue = 0, penvValue = 0;
    // Both countdowns are in ticks and act when they are 0 as a tick begins. A trigger that has
    // run out rests at -1, which neither counts nor starts a note.
    int32_t triggerCountdown = Idle, cutCountdown = Idle, retriggerInterval = 0;
    int32_t sampleOffset = 0, playBackwards = 0;
    uint8_t memVolumeSlide = 0, memPanningSlide = 0, memPortaUp = 0, memPortaDown = 0,
            memTonePorta = 0, memTonePortaVolSlide = 0, memVibrato = 0, memVibratoVolSlide = 0;
    int32_t echo[4] = {0, 0, 0, 0}; // delay, feedback, mix, cross
    int32_t echoKind = 0;
    bool echoSent = false;
    // The order differs from echo[], where the delay comes first; SendEcho does the reordering.
    int32_t sent[4] = {0, 0, 0, 0}; // feedback, mix, cross, delay last sent to the echo
    bool chain = false;             // a voice chain is built
    bool stepSent = false;
    uint32_t step = 0;
    // Valid until the next Tick, which clears it first. Differences uses it to decide whether the
    // sample position can be compared.
    bool started = false; // a note start in the last tick
    int32_t startBackwards = 0, startOffset = 0;
};

// Player-wide state, including the one pattern loop that all tracks share. The row, order and
// pattern normally name the next row to play, because Advance runs in the same tick as Row.
// PositionChanges may still redirect them before that row is read.
struct Pl {
    const Module *m = nullptr;
    uint32_t mix = 0;
    std::vector<Ch> ch;
    int32_t playMode = 6, pattern = 0, song = 0, row = 0, order = 0, tick = 0, speed = 6,
            tempo = 125, reportTempo = 0, tickRemainder = 0, framesToTick = 0, patternDelay = 0,
            songEnded = 0, breakRow = -1, jumpOrder = -1, loopJump = -1, loopCount = 0,
            loopOrder = 0, loopRow = 0, stepReport = 0;
    int16_t globalVolume = 64, globalVolumeSlide = 0;
    uint8_t memGlobalVolumeSlide = 0, arpeggioTick = 0;
    // The limits are speed-scaled like the values they bound. At speed 6 they are 64 x 6 = 384,
    // 128 x 6 = 768, 96 x 6 = 576 and 864 x 6 = 5184. Tick recomputes them after the speed
    // commands of a row.
    int16_t volumeMax = 384, panningMin = -768, panningMax = 768, pitchMin = 576, pitchMax = 5184;
    std::vector<PositionReport> reports;
};

// Returns a track to silence with the module's echo defaults. Of the effect memories just the
// volume slide's and the panning slide's are cleared; the portamento and vibrato ones, the
// envelope states and the gains carry over, so a comparison after a reset also checks what must
// survive it.
void ResetChannel(Pl &p, int i, int32_t audible) {
    Ch &c = p.ch[i];
    c.muted = audible == 0 ? 1 : 0;
    c.instrument = c.active = c.volume = c.panning = c.pitch = 0;
    c.arpeggio[0] = c.arpeggio[1] = c.arpeggio[2] = 0;
    c.volumeSlide = c.panningSlide = c.pitchSlide = c.portamentoStep = 0;
    c.vibratoSpeed = c.vibratoDepth = c.vibratoPhase = 0;
    c.retriggerInterval = c.playBackwards = 0;
    c.memVolumeSlide = c.memPanningSlide = 0;
    c.portamentoTarget = 576;
    c.triggerCountdown = c.cutCountdown = Idle;
    c.chain = false;
    c.echo[0] = p.m->echoDelay;
    c.echo[1] = p.m->echoFeedback;
    c.echo[2] = p.m->echoMix;
    c.echo[3] = p.m->echoCross;
    c.echoKind = (p.m->trackDspFlags[i] & 1) != 0 ? 1 : 0;
    c.echoSent = false;
}

// Goes back to the first order of song 0 at speed 6 and tempo 125. The global volume slide memory
// and the collected reports are kept. The scaled limits have to be set along with the speed,
// because Tick applies them before it reaches the next row.
void Reset(Pl &p, int32_t audible) {
    p.tick = 0;
    p.speed = 6;
    p.tempo = 125;
    p.playMode = 6;
    p.globalVolume = 64;
    p.volumeMax = 384;
    p.panningMin = -768;
    p.panningMax = 768;
    p.pitchMin = 576;
    p.pitchMax = 5184;
    p.song = p.row = p.order = 0;
    p.pattern = p.m->songs[0]->orders[0];
    p.reportTempo = p.tickRemainder = p.framesToTick = p.globalVolumeSlide = 0;
    p.arpeggioTick = 0;
    p.stepReport = p.patternDelay = p.songEnded = 0;
    p.breakRow = p.jumpOrder = p.loopJump = -1;
    p.loopCount = p.loopOrder = p.loopRow = 0;
    for (int i = 0; i < p.m->trackCount; ++i)
        ResetChannel(p, i, audible);
}

void Init(Pl &p, const Module *m, uint32_t mix) {
    p.m = m;
    p.mix = mix;
    p.ch.assign(m->trackCount, Ch{});
    Reset(p, 1);
}

// Cells are stored row by row: with 4 tracks, row 2 of track 1 is cell 9. There is no bounds
// check, so pattern and row have to be valid, which PositionChanges ensures by limiting a break or
// loop row to the pattern's length.
const NoteCell &Cell(const Pl &p, int track) {
    return p.m->patterns[p.pattern]->cells[size_t(p.row) * p.m->trackCount + track];
}

int32_t Limit(int32_t v, int32_t low, int32_t high) {
    if (v > high) v = high;
    if (v < low) v = low;
    return v;
}

// A zero parameter repeats the last nonzero one and leaves the memory alone. Before anything was
// remembered the result is 0, so the effect then adds nothing.
uint8_t Remember(uint8_t v, uint8_t &memory) {
    if (v == 0) return memory;
    memory = v;
    return v;
}

// A slide is added once per tick, as many times as the row has ticks, to a volume scaled by speed.
// An unscaled step of 1 thus moves the volume by one unit over the whole row, and a step of 1 x
// speed by one unit per tick.
void VolumeSlideRule(const Pl &p, Ch &c, uint8_t v) {
    const int hi = v >> 4, lo = v & 15;
    if (hi != 0 && lo != 0) {
        // With both nibbles set, 15 in one of them selects a fine slide by the other. The low
        // nibble is tested first, so 0xFF slides up by 15. Other pairs, such as 0x34, change
        // nothing.
        if (lo == 15)
            c.volumeSlide = int16_t(c.volumeSlide + hi);
        else if (hi == 15)
            c.volumeSlide = int16_t(c.volumeSlide - lo);
        return;
    }
    if (hi != 0) c.volumeSlide = int16_t(c.volumeSlide + hi * p.speed);
    if (lo != 0) c.volumeSlide = int16_t(c.volumeSlide - lo * p.speed);
}

void TonePortamento(const Pl &p, Ch &c, uint8_t q) {
    // The direction is decided on a target cut to 16 bits, while Tick limits the slide against the
    // full 32-bit product. The two differ from 32768 up: 1064 x 31 = 32984 becomes -32552 here.
    const int16_t target = int16_t(c.portamentoTarget * p.speed);
    // A target equal to the pitch gives a positive step. That does no harm: Tick overshoots by the
    // step and is set back to the target.
    c.portamentoStep = int16_t(c.portamentoStep + (target < c.pitch ? -q : q) * p.speed);
}

void Vibrato(const Pl &p, Ch &c, uint8_t v) {
    c.vibratoSpeed = v >> 4;
    // The depth is scaled by speed because Voices adds the vibrato offset to the scaled pitch.
    // Speed and depth are replaced, not accumulated, by a second vibrato in the cell.
    c.vibratoDepth = int16_t((v & 15) * p.speed);
}

// Records what an echo node is given. Taking the values from another channel lets one channel's
// command reach the shared echoes of all.
void SendEcho(Ch &to, const Ch &from) {
    to.echoSent = true;
    to.sent[0] = from.echo[1];
    to.sent[1] = from.echo[2];
    to.sent[2] = from.echo[3];
    to.sent[3] = from.echo[0];
}

// A channel with its own echo (kind 2) changes just that one. Any other channel, even one without
// an echo, passes its four values to all channels of kind 1, overwriting what those had stored.
void EchoValues(Pl &p, Ch &c) {
    if (c.echoKind == 2) {
        SendEcho(c, c);
        return;
    }
    for (Ch &o : p.ch) {
        if (o.echoKind != 1) continue;
        std::copy(std::begin(c.echo), std::end(c.echo), o.echo);
        SendEcho(o, c);
    }
}

// A channel that already has an echo keeps it, whatever kind is asked for. A new echo runs with
// its default weights until values are sent, hence echoSent is cleared although c.echo may hold
// other numbers.
void EchoOn(Ch &c, int kind) {
    if (c.echoKind > 0) return;
    c.echoKind = kind;
    c.echoSent = false;
}

// Removes the echo just when the kinds match, so switching off the shared echo leaves a channel's
// own one running.
void EchoOff(Ch &c, int kind) {
    if (c.echoKind == kind) c.echoKind = 0;
}

void Extended(Pl &p, Ch &c, uint8_t v) {
    const int x = v & 15, s = p.speed;
    switch (v >> 4) {
    case 1:
        // Tested against the upper limit alone. A pitch still below pitchMin stays there until the
        // clamp at the start of the next tick.
        c.pitch = std::min<int32_t>(c.pitch + x * s, p.pitchMax);
        break;
    case 2:
        c.pitch = std::max<int32_t>(c.pitch - x * s, p.pitchMin);
        break;
    case 3:
        // Needs a start that is already pending: a note in this cell, or a note delay in the
        // column before. Placed ahead of the delay in a cell without a note, it has no effect.
        if (c.triggerCountdown != Idle) c.playBackwards = 1;
        break;
    case 4:
        if (x == 0) c.active = 0;
        break;
    case 6:
        // A loop start is accepted while no loop is running; otherwise passing it again on each
        // repeat would be indistinguishable from setting a new one.
        if (x == 0) {
            if (p.loopCount == 0) {
                p.loopOrder = p.order;
                p.loopRow = p.row;
            }
        } else if (p.loopCount == 0) {
            // The first pass over the loop end sets the count. With x = 2 the passes see 0, 2 and
            // 1: the first two jump back and the third goes on, so the section is played three
            // times.
            p.loopCount = x;
            p.loopJump = 0;
        } else if (p.loopCount-- == 1) {
            // The finished loop's start is forgotten. A later loop end without a start of its own
            // goes back to row 0 of the first order.
            p.loopCount = p.loopOrder = p.loopRow = 0;
        } else {
            // The value does not matter; PositionChanges tests loopJump against -1 and takes the
            // destination from loopOrder and loopRow.
            p.loopJump = 0;
        }
        break;
    case 7:
        // Adds to the offset of command 9, whatever their order in the cell: 0x72 together with
        // command 9 and 0x10 gives 131072 + 4096 = 135168 frames. Row clears the sum before each
        // cell.
        c.sampleOffset += x * 65536;
        break;
    case 8:
        c.panning = (16 * x - 128) * s;
        break;
    case 9:
        // Has an effect after a start in the same row, because the interval is loaded into the
        // trigger countdown there. A row without a note or note delay is not retriggered.
        c.retriggerInterval = x;
        break;
    case 10:
        c.volume = std::min<int32_t>(c.volume + x * s, p.volumeMax);
        break;
    case 11:
        c.volume = std::max<int32_t>(c.volume - x * s, 0);
        break;
    case 12:
        // With x = 2 the countdown is 2, 1 and 0 in ticks 0, 1 and 2, and the volume drops in tick
        // 2. With x = 0 it drops in the row's first tick.
        c.cutCountdown = x;
        break;
    case 13:
        c.triggerCountdown = x;
        break;
    case 14:
        p.patternDelay = x;
        break;
    default:
        break;
    }
}

// Applies one command column to a channel. Slides add to the fields that Tick cleared at the row
// start, so two slide commands in a cell combine. Command 15 is absent because TempoCommands has
// to settle the speed before anything here multiplies by it.
void Effect(Pl &p, Ch &c, uint8_t command, uint8_t v) {
    const int s = p.speed;
    switch (command) {
    case 0:
        // A semitone is 8 pitch units. At speed 6, parameter 0x47 gives offsets of 4 x 8 x 6 = 192
        // and 7 x 8 x 6 = 336.
        c.arpeggio[1] = int16_t((v >> 4) * 8 * s);
        c.arpeggio[2] = int16_t((v & 15) * 8 * s);
        break;
    case 1:
        v = Remember(v, c.memPortaUp);
        // From 0xF0 up the low nibble is a fine step, spread over the row by not multiplying it by
        // speed. Below that the whole byte counts per tick.
        c.pitchSlide = int16_t(c.pitchSlide + (v >= 0xF0 ? (v & 15) : v * s));
        break;
    case 2:
        v = Remember(v, c.memPortaDown);
        c.pitchSlide = int16_t(c.pitchSlide - (v >= 0xF0 ? (v & 15) : v * s));
        break;
    case 3:
        TonePortamento(p, c, Remember(v, c.memTonePorta));
        break;
    case 4:
        Vibrato(p, c, Remember(v, c.memVibrato));
        break;
    case 5:
        v = Remember(v, c.memTonePortaVolSlide);
        // The parameter belongs to the volume slide and has its own memory. The portamento reuses
        // the speed command 3 stored, and does not alter it.
        TonePortamento(p, c, c.memTonePorta);
        VolumeSlideRule(p, c, v);
        break;
    case 6:
        v = Remember(v, c.memVibratoVolSlide);
        // Here too the parameter is for the volume slide; vibrato speed and depth come from the
        // memory of command 4.
        Vibrato(p, c, c.memVibrato);
        VolumeSlideRule(p, c, v);
        break;
    case 8:
        c.panning = (v - 128) * s;
        break;
    case 9:
        c.sampleOffset += v * 256;
        break;
    case 10:
        VolumeSlideRule(p, c, Remember(v, c.memVolumeSlide));
        break;
    case 11:
        p.jumpOrder = v;
        break;
    case 12:
        // Values above 64 are ignored, not limited to 64, so the volume stays as it was.
        if (v <= 64) c.volume = v * s;
        break;
    case 13:
        // The row is written in decimal digits, one per nibble: 0x25 means row 25. A byte that is
        // not a two-digit decimal, such as 0x1A or 0xA0, breaks to row 0.
        p.breakRow = (v <= 0x9F && (v & 15) <= 9) ? 10 * (v >> 4) + (v & 15) : 0;
        break;
    case 14:
        Extended(p, c, v);
        break;
    case 16:
        if (v <= 64) p.globalVolume = v;
        break;
    case 17:
        v = Remember(v, p.memGlobalVolumeSlide);
        // A slide with both nibbles set does nothing, though it has replaced the memory by then.
        // The global volume is not scaled by speed, so neither is its slide.
        if ((v >> 4) == 0 || (v & 15) == 0)
            p.globalVolumeSlide = int16_t(p.globalVolumeSlide + (v >> 4) - (v & 15));
        break;
    case 25:
        v = Remember(v, c.memPanningSlide);
        if ((v >> 4) == 0 || (v & 15) == 0)
            c.panningSlide = int16_t(c.panningSlide + ((v >> 4) - (v & 15)) * s);
        break;
    case 31:
        switch (v) {
        case 0x00:
            EchoOn(c, 1);
            break;
        case 0x10:
            for (Ch &o : p.ch)
                EchoOn(o, 1);
            break;
        case 0x20:
            EchoOn(c, 2);
            break;
        case 0x01:
            EchoOff(c, 1);
            break;
        case 0x11:
            for (Ch &o : p.ch)
                EchoOff(o, 1);
            break;
        case 0x21:
            EchoOff(c, 2);
            break;
        default:
            break;
        }
        break;
    case 32:
    case 33:
    case 34:
    case 35:
        // Commands 32 to 35 set delay, feedback, mix and cross, the order of echo[]. All four
        // values are then sent, including the three that did not change.
        c.echo[command - 32] = v;
        EchoValues(p, c);
        break;
    default:
        break;
    }
}

// Handles a key-off for one envelope. If the loop ends after a sustain point, or there is no loop
// but a sustain point, the earlier sustain point is dropped and the envelope moves on. Otherwise
// the loop is dropped. With sustain points 2 and 5 and no loop, the first key-off clears 2 and a
// second one clears 5.
void Release(Env &e) {
    if (e.loopEnd > e.sustainA || e.loopEnd > e.sustainB) {
        (e.sustainA <= e.sustainB ? e.sustainA : e.sustainB) = None;
    } else {
        e.loopEnd = None;
    }
}

// Returns the envelope's value for this tick and moves on by one. The shift brings full scale to
// 16384 for both kinds: 64 << 8 for volume, 128 << 7 for panning.
int16_t StepEnv(Env &e, const Envelope &r, int shift) {
    if (e.remaining == 0) {
        bool hold = false;
        // The state's copy of the loop end is compared, so once Release has set it to None the
        // envelope runs past the point. The jump comes before the sustain test, which therefore
        // sees the loop start.
        if (r.loopStart != None && e.point == e.loopEnd) {
            // Only the record's own one-point loop holds like a sustain point.
            hold = r.loopStart == r.loopEnd && r.loopStart == e.point;
            e.point = r.loopStart;
        }
        if (e.point > 31) e.point = r.lastPoint;
        e.start = int16_t(r.points[e.point].value << shift);
        // On a held point remaining stays 0, so the same test runs again next tick. That is how a
        // key-off takes effect: the sustain copy no longer matches and the segment after the point
        // begins.
        if (hold || e.point == e.sustainA || e.point == e.sustainB || e.point >= r.lastPoint)
            return e.start;
        // Positions are in ticks. Equal or falling ones would give a length of 0 or less and break
        // the division below, so such a segment lasts one tick.
        const int length =
            std::max(1, int(r.points[e.point + 1].position) - int(r.points[e.point].position));
        e.length = int16_t(length);
        e.remaining = uint16_t(length);
        e.delta = (int32_t(r.points[e.point + 1].value) << shift) - e.start;
        ++e.point;
    }
    // Linear interpolation by the ticks already spent, beginning with 0. From volume 0 to 64 over
    // 4 ticks the values are 0, 4096, 8192 and 12288; the next call reaches the point itself with
    // 16384.
    const int32_t v = e.start + ((e.length - e.remaining) * e.delta) / e.length;
    --e.remaining;
    return int16_t(v);
}

// Rewinds to the first point and restores the sustain points and loop that key-offs have cleared.
// Without an envelope the old copies stay, which Differences compares as well.
void Restart(Env &e, const Envelope *records) {
    e.remaining = e.point = 0;
    if (e.envelope == None) return;
    e.sustainA = records[e.envelope].sustainA;
    e.sustainB = records[e.envelope].sustainB;
    e.loopEnd = records[e.envelope].loopEnd;
}

// Runs in the tick in which the trigger countdown is 0, before the envelopes step. The two
// envelope values set here are the neutral ones, full volume and no panning shift, and last if the
// channel has no envelope.
void StartNote(const Pl &p, Ch &c) {
    c.venvValue = 16384;
    c.penvValue = 0;
    Restart(c.venv, p.m->volumeEnvelopes);
    Restart(c.penv, p.m->panningEnvelopes);
    c.started = true;
    c.startBackwards = c.playBackwards != 0 ? 1 : 0;
    c.startOffset = c.sampleOffset;
    c.vibratoPhase = 0;
    // The offset is used up, so a retrigger later in the row starts at the sample's beginning, or
    // at its end when playing backwards, since playBackwards is kept.
    c.sampleOffset = 0;
    c.active = 1;
}

// Replaces the channel's voice. The old chain is gone even when the new one cannot be built. A
// number past the last instrument leaves the envelopes as they were, while an empty sample still
// brings its instrument's envelopes. In both cases instrument stays 0, and Tick and PitchStep skip
// the channel's note work.
void BuildChain(Pl &p, Ch &c, int n) {
    c.chain = false;
    c.instrument = 0;
    if (n > p.m->instrumentCount) return;
    const Instrument *instrument = p.m->instruments[n - 1];
    c.venv.envelope = instrument->volumeEnvelope;
    c.penv.envelope = instrument->panningEnvelope;
    const Sample *sample = p.m->samples[instrument->sampleNumber];
    if (sample->data == nullptr || sample->frameCount == 0) return;
    c.chain = true;
    c.instrument = n;
}

// Reads one cell per track, in track order, after Tick has rescaled for the row's speed. Within a
// cell the order is chain, note, instrument defaults, then the two command columns, so a volume
// command overrides the instrument's volume and the second column sees what the first one did.
void Row(Pl &p) {
    for (int t = 0; t < p.m->trackCount; ++t) {
        Ch &c = p.ch[t];
        const NoteCell &n = Cell(p, t);
        // Tone portamento in either column turns the note into a target: no new chain, no trigger,
        // no change of pitch.
        const bool porta = n.command1 == 3 || n.command1 == 5 || n.command2 == 3 || n.command2 == 5;
        c.playBackwards = 0;
        c.triggerCountdown = c.cutCountdown = Idle;
        c.retriggerInterval = c.sampleOffset = 0;
        if (n.instrument != 0 && n.octave != 0 && !porta) BuildChain(p, c, n.instrument);
        // A note number above 11 is a key-off. An octave of 0 means the cell has no note at all.
        if (n.octave != 0 && n.note > 11) {
            // Without a volume envelope there is nothing to fade the note, so it ends at once.
            // With one, the envelopes are released and the channel goes on sounding.
            if (c.venv.envelope == None) {
                c.penv.envelope = None;
                c.active = 0;
            } else {
                Release(c.venv);
                if (c.penv.envelope != None) Release(c.penv);
            }
        } else if (n.octave != 0) {
            // Natural pitch has 8 units per semitone and 96 per octave: octave 4, note 0 is 48 x 8
            // = 384.
            const int v = (n.octave * 12 + n.note) * 8;
            if (porta) {
                c.portamentoTarget = int16_t(v);
            } else {
                c.pitch = p.speed * v;
                c.triggerCountdown = 0;
            }
        }
        if (n.instrument != 0 && c.instrument != 0) {
            // The defaults come from the instrument that is loaded, which can differ from the
            // cell's. An instrument number without a note does not rebuild the chain, so 2 on a
            // channel playing 1 restores the volume and panning of 1.
            const Instrument *instrument = p.m->instruments[c.instrument - 1];
            // Rewinds both envelopes without restoring sustain points or loops that were released;
            // that needs a note start.
            c.venv.remaining = c.venv.point = c.penv.remaining = c.penv.point = 0;
            c.volume = p.speed * Limit(instrument->volume, 0, 64);
            c.panning = p.speed * Limit(instrument->panning, -128, 128);
        }
        if (n.command1 != 0 || n.parameter1 != 0) Effect(p, c, n.command1, n.parameter1);
        if (n.command2 != 0 || n.parameter2 != 0) Effect(p, c, n.command2, n.parameter2);
    }
}

// A stopped report has -1 for order, pattern and row but keeps the speed. The tempo goes out once
// after a tempo command and reads 0 in later reports, because it is cleared here.
void Report(Pl &p, int32_t frameOffset, bool stopped) {
    p.reports.push_back({stopped ? -1 : p.order, stopped ? -1 : p.pattern, stopped ? -1 : p.row,
                         frameOffset, p.reportTempo, p.speed});
    p.reportTempo = 0;
}

// Carries out the jump, break and loop commands of the row before, at the next row start. By then
// Advance has already moved on by one row, which the break has to allow for. The order of the
// three blocks is their priority: a loop overrides the others.
void PositionChanges(Pl &p) {
    const Song *song = p.m->songs[p.song];
    auto rows = [&](int pattern) { return int(p.m->patterns[pattern]->rowCount); };
    const bool jumped = p.jumpOrder != -1;
    if (jumped) {
        // A jump past the end of the song goes to order 0. A break in the same row then picks the
        // row within the pattern jumped to.
        p.order = p.jumpOrder < song->orderCount ? p.jumpOrder : 0;
        p.pattern = song->orders[p.order];
        p.row = 0;
    }
    if (p.breakRow != -1) {
        // Row 0 is taken to mean that Advance has just entered the next pattern, as after a break
        // on a pattern's last row. Moving on again would skip an order.
        if (!jumped && p.row >= 1) p.order = (p.order + 1) % song->orderCount;
        p.pattern = song->orders[p.order];
        p.row = std::min(p.breakRow, rows(p.pattern) - 1);
    }
    if (p.loopJump != -1) {
        // SetPosition can switch to a shorter song while a loop start from the longer one is
        // stored, so the order is checked before it is used as an index.
        if (p.loopOrder < song->orderCount) {
            p.order = p.loopOrder;
            p.pattern = song->orders[p.order];
            p.row = std::min(p.loopRow, rows(p.pattern) - 1);
        } else {
            p.order = p.row = 0;
            p.pattern = song->orders[0];
        }
    }
    if (p.songEnded != 0) p.patternDelay = Idle;
    p.songEnded = 0;
    p.breakRow = p.jumpOrder = p.loopJump = -1;
}

// Runs before Row and over all tracks, so that each cell of the row is scaled by the final speed.
// Parameter 0 stops, 1 to 31 set the speed and 32 to 255 the tempo. Tracks and columns are read in
// order and the last value of each kind wins.
void TempoCommands(Pl &p) {
    for (int t = 0; t < p.m->trackCount; ++t) {
        const NoteCell &n = Cell(p, t);
        const uint8_t columns[2][2] = {{n.command1, n.parameter1}, {n.command2, n.parameter2}};
        for (const auto &column : columns) {
            if (column[0] != 15) continue;
            if (column[1] == 0) {
                p.patternDelay = Idle;
            } else if (column[1] < 32) {
                p.speed = column[1];
            } else {
                p.tempo = p.reportTempo = column[1];
            }
        }
    }
}

// Moves to the row after the one just played. Modes 1 and 3 stay in the pattern, 2 and 6 go
// through the song, 4 and 5 go backwards within the pattern. Mode 2 wraps silently, while 6 also
// notes that the song ended.
void Advance(Pl &p) {
    const Song *song = p.m->songs[p.song];
    const int rows = p.m->patterns[p.pattern]->rowCount;
    switch (p.playMode) {
    case 1:
    case 3:
        p.row = (p.row + 1) % rows;
        break;
    case 2:
    case 6:
        if (++p.row < rows) break;
        if (++p.order >= song->orderCount) {
            p.order = 0;
            if (p.playMode == 6) p.songEnded = 1;
        }
        p.pattern = song->orders[p.order];
        p.row = 0;
        break;
    case 4:
    case 5:
        p.row = p.row <= 0 ? rows - 1 : p.row - 1;
        break;
    default:
        break;
    }
    // Modes 3 and 5 play a single row and then pause in mode 0. stepReport makes the next row
    // start report the new position once, since a paused player reports nothing else.
    if (p.playMode == 3 || p.playMode == 5) {
        p.playMode = 0;
        p.stepReport = 1;
    }
}

// Turns a speed-scaled pitch into a 16.16 resampling step. The quotient picks the semitone
// fraction and octave, and the remainder, a fraction of a unit, picks the fine table entry for
// this speed. stepSent stays false without an instrument, which tells Differences to skip the
// comparison.
void PitchStep(const Pl &p, Ch &c, uint16_t pitch) {
    c.stepSent = false;
    if (c.instrument == 0) return;
    const uint32_t s = p.speed;
    uint32_t q = pitch / s, r = pitch % s;
    // Below the lowest pitch the remainder is dropped too; otherwise the result would lie slightly
    // above the lowest step.
    if (q < 96) q = 96, r = 0;
    uint32_t d = q - 96, n = 0;
    while (d > 95)
        d -= 96, ++n;
    uint64_t step = StepLimit;
    // Each octave shifts one bit less and so doubles the step. Pitch 384 has n = 3 and shifts by
    // 16; pitch 960 has n = 9 and shifts by 10, for a step 64 times as large. From n = 20 the
    // shift would be negative, so the limit applies.
    if (n < 20) {
        const uint64_t product = uint64_t(PitchTable[d]) * FinePitchTables[s][r] *
                                 p.m->instruments[c.instrument - 1]->c3Frequency;
        step = std::min<uint64_t>((product >> (19 - n)) / p.mix, StepLimit);
    }
    c.stepSent = true;
    c.step = uint32_t(step);
}

// Turns the channel state into what is sent to the voice: pitch step and stereo gains. It runs for
// all channels in each tick, after the envelopes, and is the one place where the vibrato phase
// advances.
void Voices(Pl &p) {
    for (Ch &c : p.ch) {
        const int32_t o = (c.vibratoDepth * VibratoTable[c.vibratoPhase]) >> 8;
        c.vibratoPhase = (c.vibratoPhase + c.vibratoSpeed) & 63;
        // The sum is passed as 16 unsigned bits. Octave 15, note 11 at speed 31 gives 1528 x 31 =
        // 47368, which would not fit a signed 16-bit value.
        PitchStep(p, c, uint16_t(c.pitch + c.arpeggio[p.arpeggioTick] + o));
        // Removing the speed here gives 16384 for full right panning and, in the next line, for
        // volume 64. Multiplying before dividing keeps the fraction of a unit that a slide has
        // reached.
        const int32_t P = c.panning * 128 / p.speed;
        const int32_t V = ((c.volume * 256 / p.speed) * c.venvValue) >> 14;
        const int32_t A = (V * p.globalVolume) >> 6;
        // The panning envelope uses up part of the room left between the panning and the edge, so
        // the sum cannot leave the range. With P = 8192 and an envelope value of 8192, Q is 8192 +
        // 4096 = 12288.
        const int32_t Q = P + (((16384 - std::abs(P)) * c.penvValue) >> 14);
        // Panning lowers the side turned away from and leaves the other at full level. For Q =
        // 12288 the left gain is a quarter of A and the right gain is A; in the centre both are A.
        c.gainLeft = int16_t(Q > 0 ? ((16384 - Q) * A) >> 14 : A);
        c.gainRight = int16_t(Q < 0 ? ((16384 + Q) * A) >> 14 : A);
    }
}

// One tick: slides, then on tick 0 the row, then note starts and cuts, envelopes, voices and the
// length of the tick. Returns 1 for a row start in the stopped state. The slides come first, so
// those of a row act in its later ticks and once more as the next row begins, which makes speed
// times in all.
int32_t Tick(Pl &p, int32_t frameOffset) {
    int32_t result = 0;
    for (Ch &c : p.ch) {
        c.started = false;
        c.volume = Limit(c.volume + c.volumeSlide, 0, p.volumeMax);
        c.panning = Limit(c.panning + c.panningSlide, p.panningMin, p.panningMax);
        if (c.portamentoStep != 0) {
            const int32_t target = c.portamentoTarget * p.speed;
            c.pitch += c.portamentoStep;
            // Stops the portamento on the target when the step passed it. The pitch slide is added
            // afterwards and can move the pitch away again.
            if ((c.portamentoStep > 0 && c.pitch > target) ||
                (c.portamentoStep < 0 && c.pitch < target))
                c.pitch = target;
        }
        c.pitch = Limit(c.pitch + c.pitchSlide, p.pitchMin, p.pitchMax);
    }
    p.globalVolume = int16_t(Limit(int16_t(p.globalVolume + p.globalVolumeSlide), 0, 64));
    // The range separates the two uses of patternDelay: an effect can set at most 15, so 16 or
    // more is the stop value. A stopped player still runs slides, envelopes and voices.
    if (p.tick == 0 && p.patternDelay >= 16) {
        Report(p, frameOffset, true);
        result = 1;
    } else if (p.tick == 0 && p.patternDelay >= 1) {
        // A delayed row start reads no cells and clears no slides, so the row's effects go on for
        // another row length.
        --p.patternDelay;
    } else if (p.tick == 0) {
        PositionChanges(p);
        if (p.playMode != 0) {
            Report(p, frameOffset, false);
        } else if (p.stepReport != 0) {
            p.stepReport = 0;
            Report(p, frameOffset, false);
        }
        // The values leave the old speed's scale before TempoCommands can change it, and the
        // second loop puts them into the new one. At a change from speed 6 to 3, volume 384
        // becomes 64 and then 192.
        for (Ch &c : p.ch) {
            c.volume /= p.speed;
            c.panning /= p.speed;
            c.pitch /= p.speed;
            c.volumeSlide = c.panningSlide = c.pitchSlide = c.portamentoStep = 0;
            // In pause no row is read that could set arpeggio and vibrato again, so they are kept
            // and the held note goes on sounding the same.
            if (p.playMode != 0)
                c.arpeggio[1] = c.arpeggio[2] = c.vibratoSpeed = c.vibratoDepth = 0;
        }
        p.globalVolumeSlide = 0;
        if (p.playMode != 0) {
            p.arpeggioTick = 0;
            TempoCommands(p);
        }
        for (Ch &c : p.ch) {
            c.volume *= p.speed;
            c.panning *= p.speed;
            c.pitch *= p.speed;
        }
        p.volumeMax = int16_t(64 * p.speed);
        p.panningMin = int16_t(-128 * p.speed);
        p.panningMax = int16_t(128 * p.speed);
        p.pitchMin = int16_t(96 * p.speed);
        p.pitchMax = int16_t(864 * p.speed);
        if (p.playMode != 0) {
            Row(p);
            Advance(p);
        }
    }
    for (Ch &c : p.ch) {
        if (c.instrument == 0) continue;
        // The interval is loaded first and then counted down in the same tick. An interval of 3
        // started in tick 2 reads 2, 1 and 0 afterwards and starts again in tick 5. An interval of
        // 0 becomes -1 and starts nothing more.
        if (c.triggerCountdown == 0) {
            StartNote(p, c);
            c.triggerCountdown = c.retriggerInterval;
        }
        if (c.triggerCountdown >= 0 && c.triggerCountdown != Idle) --c.triggerCountdown;
        const int32_t cut = c.cutCountdown;
        if (cut >= 0 && cut != Idle) --c.cutCountdown;
        // After the cut the countdown is negative, so the volume is forced to 0 in each remaining
        // tick and a volume slide cannot bring the note back within the row.
        if (cut <= 0) c.volume = 0;
    }
    for (Ch &c : p.ch) {
        if (c.active == 0) continue;
        if (c.venv.envelope != None)
            c.venvValue = StepEnv(c.venv, p.m->volumeEnvelopes[c.venv.envelope], 8);
        if (c.penv.envelope != None)
            c.penvValue = StepEnv(c.penv, p.m->panningEnvelopes[c.penv.envelope], 7);
    }
    Voices(p);
    // A tick lasts 2.5 / tempo seconds, or 5 x mix / (2 x tempo) frames. At 44100 and tempo 125
    // that is 220500 / 250 = 882 frames exactly; at 160 it is 689 with a remainder of 20, kept in
    // tickRemainder for later ticks.
    const int32_t d = 2 * p.tempo, total = 5 * int32_t(p.mix);
    p.framesToTick = total / d;
    p.tickRemainder += total - p.framesToTick * d;
    if (p.tickRemainder > d) {
        p.tickRemainder -= d;
        ++p.framesToTick;
    }
    p.arpeggioTick = p.arpeggioTick >= 2 ? 0 : p.arpeggioTick + 1;
    p.tick = p.tick + 1 == p.speed ? 0 : p.tick + 1;
    return result;
}

// The render loop's timing with samples that loop over all their frames: a channel stays
// active while its chain or an echo delivers, and a stopped row start ends the call.
uint32_t Render(Pl &p, uint32_t frames) {
    uint32_t rendered = 0, remaining = frames;
    for (;;) {
        // A tick runs when the previous one's frames are used up, so a call can begin and end in
        // the middle of a tick. The offset passed on is the number of frames this call has already
        // rendered.
        const int32_t stop = p.framesToTick == 0 ? Tick(p, int32_t(rendered)) : 0;
        const uint32_t slice = std::min(uint32_t(p.framesToTick), remaining);
        for (Ch &c : p.ch) {
            // A channel with neither a voice nor an echo has nothing to deliver and ends with its
            // first slice, not in the tick itself.
            if (c.active != 0) c.active = c.chain || c.echoKind != 0;
        }
        p.framesToTick -= int32_t(slice);
        rendered += slice;
        remaining -= slice;
        if (remaining == 0 || stop != 0) return rendered;
    }
}

} // namespace reference

// Echoes to compare a channel's echo with: one with its defaults, one that is given the
// values a channel's echo was last sent (all four together, so earlier ones do not matter).
struct ReferenceEchoes {
    explicit ReferenceEchoes(uint32_t frequency)
        : plain(NewEcho(frequency, EchoShared)), scratch(NewEcho(frequency, EchoShared)) {}
    ~ReferenceEchoes() {
        plain->Dispose(plain);
        scratch->Dispose(scratch);
    }
    AudioNode *plain;
    AudioNode *scratch;
};

// Differences between the model and the engine, empty when they agree.
std::string Differences(const reference::Pl &m, Player *e, ReferenceEchoes &echoes,
                        bool afterTick) {
    std::ostringstream out;
    int channel = -1; // the channel being compared, -1 for the player
    // Takes wide integers so that fields of different widths compare by value. It reads channel by
    // reference, which lets the loop below change the label of the messages.
    auto check = [&out, &channel](const char *name, long long model, long long engine) {
        if (model == engine) return;
        if (channel >= 0) out << "channel " << channel << " ";
        out << name << " model " << model << " engine " << engine << "; ";
    };
// Relies on the model and the engine using the same field names. Fields whose names differ are
// compared by explicit check calls.
#define SAME(field) check(#field, m.field, e->field)
    SAME(playMode), SAME(pattern), SAME(song), SAME(row), SAME(order), SAME(tick), SAME(speed);
    SAME(tempo), SAME(reportTempo), SAME(tickRemainder), SAME(framesToTick), SAME(patternDelay);
    SAME(songEnded), SAME(breakRow), SAME(jumpOrder), SAME(loopJump), SAME(loopCount);
    SAME(loopOrder), SAME(loopRow), SAME(globalVolume), SAME(globalVolumeSlide);
    SAME(memGlobalVolumeSlide), SAME(arpeggioTick), SAME(stepReport), SAME(volumeMax);
    SAME(panningMin), SAME(panningMax), SAME(pitchMin), SAME(pitchMax);
#undef SAME
    for (size_t i = 0; i < m.ch.size(); ++i) {
        const reference::Ch &a = m.ch[i];
        Channel &b = e->channels[i];
        channel = int(i);
#define SAME(field) check(#field, a.field, b.field)
        SAME(instrument), SAME(active), SAME(muted), SAME(gainLeft), SAME(gainRight), SAME(volume);
        SAME(panning), SAME(pitch), SAME(volumeSlide), SAME(panningSlide), SAME(pitchSlide);
        SAME(portamentoStep), SAME(arpeggio[1]), SAME(arpeggio[2]), SAME(portamentoTarget);
        SAME(vibratoSpeed), SAME(vibratoDepth), SAME(vibratoPhase), SAME(triggerCountdown);
        SAME(cutCountdown), SAME(retriggerInterval), SAME(sampleOffset), SAME(playBackwards);
        SAME(memVolumeSlide), SAME(memPanningSlide), SAME(memPortaUp), SAME(memPortaDown);
        SAME(memTonePorta), SAME(memTonePortaVolSlide), SAME(memVibrato);
        SAME(memVibratoVolSlide);
#undef SAME
        check("echoDelay", a.echo[0], b.echoDelay);
        check("echoFeedback", a.echo[1], b.echoFeedback);
        check("echoMix", a.echo[2], b.echoMix);
        check("echoCross", a.echo[3], b.echoCross);
        check("volumeEnvelopeValue", a.venvValue, b.volumeEnvelopeValue);
        check("panningEnvelopeValue", a.penvValue, b.panningEnvelopeValue);
        const std::pair<const reference::Env *, const EnvelopeState *> states[] = {
            {&a.venv, &b.volumeEnvelope}, {&a.penv, &b.panningEnvelope}};
        for (const auto &[x, y] : states) {
            check("envelope", x->envelope, y->envelope);
            check("envelope point", x->point, y->point);
            check("envelope remaining", x->remaining, y->remaining);
            check("envelope sustainA", x->sustainA, y->sustainA);
            check("envelope sustainB", x->sustainB, y->sustainB);
            check("envelope loopEnd", x->loopEnd, y->loopEnd);
        }
        check("echo kind", a.echoKind, NodeListGet(&b.effectChain, EchoKind));
        check("chain", a.chain, ResamplerOf(b) != nullptr);
        // The step is compared when the model sent one in the last tick and the engine has a
        // resampler to hold it.
        if (a.stepSent && ResamplerOf(b) != nullptr) {
            check("pitch step", a.step, ResamplerOf(b)->step);
        }
        // The side turned away from is the delayed one. Panning 64 gives the left channel table
        // entry 63 and the right one 0; the centre delays neither.
        if (const StereoDelay *delay = DelayOf(b)) {
            const int32_t pan = a.panning / m.speed;
            check("left delay", pan > 0 ? e->delayTable[pan - 1] : 0, delay->delayLeft);
            check("right delay", pan < 0 ? e->delayTable[-pan - 1] : 0, delay->delayRight);
        }
        if (const SampleSource *source = SourceOf(b); source != nullptr && a.started && afterTick) {
            // A backward start counts its offset from the end of the sample. With 300 frames and
            // no offset it begins at 300. Offsets beyond the sample are limited to its bounds.
            const int64_t from =
                a.startBackwards ? int64_t(source->frameCount) - a.startOffset : a.startOffset;
            check("start position", std::clamp<int64_t>(from, 0, source->frameCount),
                  source->position);
            check("start direction", a.startBackwards ? 2 : 1, source->direction);
        }
        if (a.echoKind != 0) {
            // The echo's weights against those of an echo given the values the model sent.
            const Echo *echo = nullptr;
            // The list ends in a marker node without a successor, so the loop tests node->succ and
            // never inspects the marker as an effect.
            for (AudioNode *node = b.effectChain.head; node->succ != nullptr; node = node->succ) {
                if (node->kind == NodeEcho) echo = reinterpret_cast<const Echo *>(node);
            }
            const Echo *want = reinterpret_cast<const Echo *>(echoes.plain);
            if (a.echoSent) {
                const TagItem tags[] = {{EchoFeedback, a.sent[0]},
                                        {EchoMix, a.sent[1]},
                                        {EchoCross, a.sent[2]},
                                        {EchoDelay, a.sent[3]},
                                        {TagEnd, 0}};
                echoes.scratch->Set(echoes.scratch, tags);
                want = reinterpret_cast<const Echo *>(echoes.scratch);
            }
            if (echo != nullptr) {
                check("echo delay", want->delayFrames, echo->delayFrames);
                check("echo wet", want->wetGain, echo->wetGain);
                check("echo dry", want->dryGain, echo->dryGain);
                check("echo feedback", want->feedbackSame, echo->feedbackSame);
                check("echo cross", want->feedbackCross, echo->feedbackCross);
            }
        }
    }
    return out.str();
}

// A random module: a few tracks, instruments with envelopes of every shape (sustain points,
// loops of one or more points, equal and falling positions, disabled), defaults out of range,
// empty samples, echo flags, and cells with every command.
struct RandomModules {
    std::mt19937 random;
    explicit RandomModules(uint32_t seed) : random(seed) {}
    // mt19937 yields the same numbers for a seed everywhere, which the standard distributions do
    // not promise. Each draw shifts all later ones, so adding or reordering calls gives every seed
    // a different module.
    int Pick(int n) { return int(random() % uint32_t(n)); }

    EnvelopeSpec Envelope(uint16_t owner, bool panning) {
        EnvelopeSpec e;
        e.instrument = owner;
        e.flags = 1;
        e.lastPoint = uint8_t(Pick(6));
        int position = 0;
        for (int k = 0; k <= e.lastPoint; ++k) {
            e.points[k].position = uint16_t(position);
            e.points[k].value = int16_t(panning ? Pick(257) - 128 : Pick(65));
            // One position in eight falls back to 0 to 3, and a step of 0 is possible too, which
            // exercises the minimum segment length of one tick.
            position = Pick(8) == 0 ? Pick(4) : position + Pick(8);
        }
        if (Pick(2) != 0) e.flags |= 2, e.sustainA = uint8_t(Pick(e.lastPoint + 1));
        if (Pick(3) == 0) {
            e.flags |= 8, e.sustainB = uint8_t(Pick(e.lastPoint + 1));
            // Sustain points are put in ascending order when both are present; the loop points
            // below likewise.
            if ((e.flags & 2) != 0 && e.sustainB < e.sustainA) std::swap(e.sustainA, e.sustainB);
        }
        if (Pick(2) != 0) {
            e.flags |= 4;
            e.loopStart = uint8_t(Pick(e.lastPoint + 1));
            e.loopEnd = uint8_t(Pick(e.lastPoint + 1));
            if (e.loopStart > e.loopEnd) std::swap(e.loopStart, e.loopEnd);
        }
        if (Pick(10) == 0) e.flags = 0;
        return e;
    }

    void Column(bool focused, uint8_t &command, uint8_t &parameter) {
        if (Pick(2) == 0) return;
        // Command 14 appears four times among the 21 entries, so that loops, delays and retriggers
        // meet often in focused modules. The unfocused choice of 0 to 35 also draws numbers that
        // Effect ignores.
        static const uint8_t focus[] = {0,  1,  2,  3,  4,  5,  6,  9,  10, 11, 12,
                                        13, 14, 14, 14, 14, 15, 17, 25, 31, 32};
        command = focused ? focus[Pick(std::size(focus))] : uint8_t(Pick(36));
        if (command == 15) {
            // Out of ten tempo commands about one stops the song, four set a speed and five a
            // tempo. An even choice of bytes would rarely give a low speed.
            const int kind = Pick(10);
            parameter = kind < 5 ? uint8_t(1 + Pick(31)) : uint8_t(32 + Pick(224));
            if (kind == 0) parameter = 0; // the song stops after this row
        } else if (command == 11) {
            parameter = uint8_t(Pick(8));
        } else if (command == 14 && Pick(2) == 0) {
            // Small arguments keep loop counts, delays and cuts short enough to play out within
            // the run.
            parameter = uint8_t((Pick(16) << 4) | Pick(4));
        } else {
            // A third of the parameters are 0, to read the effect memories.
            parameter = Pick(3) == 0 ? 0 : uint8_t(Pick(256));
        }
    }

    // looped: every instrument loops over its whole sample, so that only an empty chain ends
    // a channel (what the render loop's timing model assumes).
    ModuleSpec Module(bool looped, bool focused) {
        ModuleSpec desc;
        desc.trackCount = uint16_t(2 * (1 + Pick(3)));
        const int instruments = 1 + Pick(4), samples = 1 + Pick(3), patterns = 1 + Pick(4);
        for (int i = 0; i < samples; ++i)
            desc.samples.push_back(Pick(6) == 0 ? SampleSpec{}
                                                : DcSample(1000 + i, 64 + Pick(200)));
        dbmtest::EnvelopeChunkSpec volume, panning;
        for (int i = 0; i < instruments; ++i) {
            const int sample = 1 + Pick(samples);
            // One instrument in eight may get a volume up to 399, and one in eight a panning up to
            // 1000 either way, which the limits in Row have to bring back into range.
            desc.instruments.push_back(LoopedInstrument(
                uint16_t(sample), looped ? uint32_t(desc.samples[sample - 1].frames.size()) : 0,
                2000 + Pick(190001), uint16_t(Pick(8) == 0 ? Pick(400) : Pick(65)),
                int16_t(Pick(8) == 0 ? Pick(2000) - 1000 : Pick(257) - 128)));
            if (Pick(2) != 0) volume.envelopes.push_back(Envelope(uint16_t(i + 1), false));
            if (Pick(2) != 0) panning.envelopes.push_back(Envelope(uint16_t(i + 1), true));
        }
        if (!volume.envelopes.empty()) desc.volumeEnvelopes = volume;
        if (!panning.envelopes.empty()) desc.panningEnvelopes = panning;
        if (Pick(2) != 0) {
            dbmtest::DspeSpec dspe;
            for (int t = 0; t < desc.trackCount; ++t)
                dspe.mask.push_back(uint8_t(Pick(2)));
            dspe.delay = uint16_t(Pick(256)), dspe.feedback = uint16_t(Pick(256));
            dspe.mix = uint16_t(Pick(256)), dspe.cross = uint16_t(Pick(256));
            desc.dspe = dspe;
        }
        for (int n = 0; n < patterns; ++n) {
            PatternSpec pattern;
            pattern.rowCount = uint16_t(1 + Pick(12));
            for (uint16_t row = 0; row < pattern.rowCount; ++row) {
                for (int t = 0; t < desc.trackCount; ++t) {
                    if (Pick(3) == 0) continue;
                    CellSpec cell;
                    cell.row = row;
                    cell.track = uint8_t(t);
                    if (Pick(2) != 0) {
                        // The wider choice includes octave 0, which makes the cell one without a
                        // note, and octaves above the playable pitch range.
                        cell.octave = uint8_t(Pick(4) == 0 ? Pick(16) : 1 + Pick(8));
                        cell.note = uint8_t(Pick(6) == 0 ? 12 + Pick(4) : Pick(12));
                    }
                    // The range is one larger than the instruments present, so some cells name an
                    // instrument that does not exist.
                    if (Pick(2) != 0) cell.instrument = uint8_t(Pick(instruments + 2));
                    Column(focused, cell.command1, cell.parameter1);
                    Column(focused, cell.command2, cell.parameter2);
                    pattern.cells.push_back(cell);
                }
            }
            desc.patterns.push_back(pattern);
        }
        for (int s = 1 + Pick(2); s > 0; --s) {
            SongSpec song{"song", {}, {}};
            for (int o = 1 + Pick(5); o > 0; --o)
                song.orders.push_back(uint16_t(Pick(patterns)));
            desc.songs.push_back(song);
        }
        return desc;
    }
};

TEST(Sequencer, MatchesAReferenceModelTickByTickOnRandomModules) {
    int compared = 0;
    for (uint32_t seed = 1; seed <= 240; ++seed) {
        RandomModules random(seed);
        // Even seeds mix whole render calls with single ticks and need looped samples; odd ones
        // run ticks alone and allow samples that end.
        const bool rendering = seed % 2 == 0;
        const ModuleSpec desc = random.Module(rendering, seed % 3 == 0);
        standin::HostStandIn host;
        host.SetRealFilesAllowed(false);
        host.AddFile("random.dbm", dbmtest::BuildModule(desc));
        standin::ScopedHost scope(host);
        ModulePtr module(LoadModule("random.dbm", nullptr, nullptr));
        if (module == nullptr) continue; // an envelope shape the loader refuses
        const uint32_t frequency = random.Pick(3) == 0 ? 8000 + random.Pick(184001) : 44100;
        PlayerPtr player(CreatePlayer(module.get(), frequency, 1024));
        ASSERT_NE(player, nullptr);
        std::vector<PositionReport> reports;
        SetPositionCallback(player.get(), CollectReport, reinterpret_cast<uintptr_t>(&reports));
        reference::Pl model;
        reference::Init(model, module.get(), frequency);
        ReferenceEchoes echoes(frequency);
        std::vector<int16_t> output(2 * 1024);
        std::string differences;
        for (int step = 0; step < 500 && differences.empty(); ++step) {
            // Mode changes, seeks and resets are rare and hit both sides between steps, so they
            // can fall in the middle of a row.
            if (random.Pick(200) == 0) player->playMode = model.playMode = random.Pick(7);
            if (random.Pick(300) == 0) {
                // The ranges go beyond what the module holds. The model moves just for a valid
                // position, so the comparison also requires the player to ignore an invalid one.
                const uint32_t song = random.Pick(3), order = random.Pick(6), row = random.Pick(14);
                SetPosition(player.get(), song, order, row);
                if (song < module->songCount && order < module->songs[song]->orderCount &&
                    row < module->patterns[module->songs[song]->orders[order]]->rowCount) {
                    model.song = int32_t(song), model.order = int32_t(order);
                    model.row = int32_t(row), model.tick = 0;
                    model.pattern = module->songs[song]->orders[order];
                }
            }
            if (random.Pick(500) == 0) {
                const int32_t audible = random.Pick(2);
                ResetPlayer(player.get(), audible);
                reference::Reset(model, audible);
            }
            bool afterTick = false; // only then are the note start's nodes unread
            if (rendering && random.Pick(2) == 0) {
                const uint32_t frames = 1 + random.Pick(1024);
                const uint32_t rendered = RenderFrames(player.get(), frames, output.data());
                const uint32_t expected = reference::Render(model, frames);
                if (rendered != expected) differences += "frames rendered differ; ";
                if (std::any_of(output.begin() + 2 * rendered, output.begin() + 2 * frames,
                                [](int16_t sample) { return sample != 0; }))
                    differences += "sound after the frames rendered; ";
            } else if (!rendering || player->framesToTick == 0) {
                const int32_t offset = random.Pick(100);
                afterTick = true;
                if (RunTick(player.get(), offset) != reference::Tick(model, offset))
                    differences += "tick result differs; ";
            }
            // The loop ends with the first step that differs, because later differences would
            // merely follow from it.
            differences += Differences(model, player.get(), echoes, afterTick);
            const bool sameReports =
                reports.size() == model.reports.size() &&
                std::equal(reports.begin(), reports.end(), model.reports.begin(),
                           [](const PositionReport &x, const PositionReport &y) {
                               return x.order == y.order && x.pattern == y.pattern &&
                                      x.row == y.row && x.frameOffset == y.frameOffset &&
                                      x.tempo == y.tempo && x.speed == y.speed;
                           });
            if (!sameReports) differences += "position reports differ; ";
            if (!differences.empty())
                ADD_FAILURE() << "seed " << seed << " step " << step << ": " << differences;
        }
        ++compared;
    }
    EXPECT_GT(compared, 200); // the loader refuses only a few random envelope shapes
}

// --- edge cases -----------------------------------------------------------------------

CellSpec Command(uint16_t row, uint8_t track, uint8_t command1, uint8_t parameter1,
                 uint8_t command2 = 0, uint8_t parameter2 = 0) {
    // Octave, note and instrument are 0, so the cell carries commands alone.
    return NoteAt(row, track, 0, 0, 0, command1, parameter1, command2, parameter2);
}

TEST(SlideCommands, EdgeParametersKeepTheirMeaning) {
    Harness h(BasicModule({Pattern(8)}));
    ASSERT_TRUE(h.ok());
    Channel &c = h.channel(0);
    const struct {
        uint8_t command, parameter;
        int32_t volumeSlide, pitchSlide, panningSlide, globalSlide;
    } cases[] = {
        {10, 0xF0, 90, 0, 0, 0},  // the low nibble is 0: an ordinary slide up by 15
        {10, 0x0F, -90, 0, 0, 0}, // an ordinary slide down by 15
        {1, 0xF0, 0, 0, 0, 0},    // a fine slide by 0, not 240 x speed
        {2, 0xF0, 0, 0, 0, 0},    {1, 0xEF, 0, 239 * 6, 0, 0},
        {25, 0x0F, 0, 0, -90, 0}, {17, 0xF0, 0, 0, 0, 15},
    };
    for (const auto &k : cases) {
        // ApplyEffect adds to the slides, so each case has to begin from 0. The expected numbers
        // are for speed 6: 15 x 6 = 90.
        c.volumeSlide = c.pitchSlide = c.panningSlide = 0;
        h->globalVolumeSlide = 0;
        ApplyEffect(h.player.get(), &c, k.command, k.parameter);
        EXPECT_EQ(c.volumeSlide, k.volumeSlide) << int(k.command) << " " << int(k.parameter);
        EXPECT_EQ(c.pitchSlide, k.pitchSlide) << int(k.command) << " " << int(k.parameter);
        EXPECT_EQ(c.panningSlide, k.panningSlide) << int(k.command) << " " << int(k.parameter);
        EXPECT_EQ(h->globalVolumeSlide, k.globalSlide) << int(k.command) << " " << int(k.parameter);
    }
    // The memory holds the whole byte, a fine one included.
    EXPECT_EQ(c.memPortaUp, 0xEF);
    EXPECT_EQ(c.memPortaDown, 0xF0);
    // Fine portamento and fine volume clamp only on the side they move toward.
    c.pitch = 500; // below pitchMin (576) before the next slide's clamp
    ApplyExtendedEffect(h.player.get(), &c, 0x11);
    EXPECT_EQ(c.pitch, 506);
    c.pitch = 6000; // above pitchMax (5184)
    ApplyExtendedEffect(h.player.get(), &c, 0x21);
    EXPECT_EQ(c.pitch, 5994);
}

TEST(TonePortamento, AScaledTargetBeyondSixteenBitsComparesAsNegative) {
    // Speed 31 from row 0; row 1 slides from octave 4 toward octave 11, note 0 or 1. Target
    // 1056 x 31 = 32736 still fits 16 bits and is approached upward; 1064 x 31 = 32984 reads
    // as -32552, below the pitch, so the step is negative and the first slide lands on the
    // 32-bit target, which the clamp then brings to pitchMax.
    const struct {
        uint8_t note;
        int16_t step;
        int32_t pitchAfterOneSlide;
    } cases[] = {{0, 31, 384 * 31 + 31}, {1, -31, 864 * 31}};
    for (const auto &k : cases) {
        Harness h(BasicModule(
            {Pattern(4, {NoteAt(0, 0, 4, 0, 1, 15, 31), NoteAt(1, 0, 11, k.note, 0, 3, 1)})}));
        ASSERT_TRUE(h.ok());
        h.FinishRow(); // row 0, 31 ticks
        h.Ticks(1);    // row 1, tick 0
        EXPECT_EQ(h.channel(0).portamentoStep, k.step) << int(k.note);
        // The row's tick 0 added its slides before the cell was read, so the new step first acts
        // here.
        h.Ticks(1);
        EXPECT_EQ(h.channel(0).pitch, k.pitchAfterOneSlide) << int(k.note);
    }
}

TEST(NotePitch, IsUnclampedInTheTickOfTheNote) {
    // Octave 10 is natural pitch 960, above pitchMax (864): 64 source frames per frame in the
    // tick of the note, 32 from the next tick on.
    Harness h(BasicModule({Pattern(4, {NoteAt(0, 0, 10, 0, 1)})}));
    ASSERT_TRUE(h.ok());
    h.Ticks(1);
    EXPECT_EQ(h.channel(0).pitch, 960 * 6);
    EXPECT_EQ(ResamplerOf(h.channel(0))->step, 64u << 16);
    h.Ticks(1);
    EXPECT_EQ(h.channel(0).pitch, 864 * 6);
    EXPECT_EQ(ResamplerOf(h.channel(0))->step, 32u << 16);
}

TEST(SongPosition, ABreakMovesToTheNextOrderInPatternLoopModeToo) {
    // Mode 1 loops the pattern, yet a break on a row after row 0 still enters the next order.
    Harness h(BasicModule({Pattern(8, {Command(2, 0, 13, 0x05)}), Pattern(8)}));
    ASSERT_TRUE(h.ok());
    h->playMode = 1;
    for (int row = 0; row < 4; ++row)
        h.FinishRow();
    ASSERT_EQ(h.reports.size(), 4u);
    EXPECT_EQ(h.reports[3].order, 1);
    EXPECT_EQ(h.reports[3].row, 5);
    // Rows 6 and 7, then the wrap to row 0 of the same pattern.
    for (int row = 0; row < 3; ++row)
        h.FinishRow();
    EXPECT_EQ(h.reports.back().order, 1); // pattern 1 now loops
    EXPECT_EQ(h.reports.back().row, 0);
}

TEST(TempoCommands, LaterColumnsWinAndAStopSurvivesASpeedChange) {
    // Track 0: F00 then F96; track 1: F03 then FA0. Speed 3, tempo 160 and the stop.
    Harness h(BasicModule(
        {Pattern(4, {Command(0, 0, 15, 0x00, 15, 0x96), Command(0, 1, 15, 0x03, 15, 0xA0)})}));
    ASSERT_TRUE(h.ok());
    h.Ticks(1);
    EXPECT_EQ(h->speed, 3);
    EXPECT_EQ(h->tempo, 160);
    EXPECT_EQ(h->patternDelay, 0x7FFFFFFF);
    EXPECT_EQ(h->framesToTick, 5 * 44100 / 320);
    // Ticks 1 and 2 complete the row at its new speed of 3.
    h.Ticks(2);
    h->framesToTick = 0; // the call starts with the next row start
    uint32_t rendered = 0;
    h.Render(2000, &rendered); // stopped: that tick's slice, then the call ends
    EXPECT_EQ(rendered, uint32_t(5 * 44100 / 320));
    // The tempo of the row goes out with the first stopped report, then no more.
    ASSERT_EQ(h.reports.size(), 2u);
    EXPECT_EQ(h.reports[1].row, -1);
    EXPECT_EQ(h.reports[1].tempo, 160);
    EXPECT_EQ(h.reports[1].speed, 3);
    // Ticks 1 and 2 take 689 frames each, so 2000 frames reach the next row start and its stopped
    // report.
    h.Render(2000);
    ASSERT_EQ(h.reports.size(), 3u);
    EXPECT_EQ(h.reports[2].tempo, 0);
}

// Counts note starts: a note start sets the phase to 0, and nothing else moves it here.
struct StartCounter {
    explicit StartCounter(Channel &channel) : channel(channel) {}
    bool StartedIn(Harness &h) {
        // Any value other than 0 would serve; with vibrato speed 0 it stays until a note start.
        channel.vibratoPhase = 33;
        h.Ticks(1);
        return channel.vibratoPhase == 0;
    }
    Channel &channel;
};

TEST(Countdowns, ARetriggerCountsFromTheDelayedStart) {
    Harness h(BasicModule({Pattern(4, {NoteAt(0, 0, 4, 0, 1, 14, 0xD2, 14, 0x93)})}));
    ASSERT_TRUE(h.ok());
    StartCounter counter(h.channel(0));
    std::vector<int> starts;
    // The delay counts 2, 1, 0 and starts the note in tick 2. The interval of 3 then reaches 0 in
    // tick 5.
    for (int tick = 0; tick < 6; ++tick) {
        if (counter.StartedIn(h)) starts.push_back(tick);
    }
    EXPECT_EQ(starts, (std::vector<int>{2, 5}));
}

TEST(ProcessRow, PlayBackwardsAppliesToADelayedStartWithoutNote) {
    // Row 1 has no note: the note delay restarts the sounding chain at tick 2, and the play
    // backwards that follows it in the cell turns that start around.
    ModuleSpec desc =
        BasicModule({Pattern(4, {NoteAt(0, 0, 4, 0, 1), Command(1, 0, 14, 0xD2, 14, 0x30)})});
    desc.samples = {RampSample(300)};
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    h.FinishRow();
    h.Ticks(2);
    EXPECT_EQ(SourceOf(h.channel(0))->direction, 1);
    h.Ticks(1);
    EXPECT_EQ(SourceOf(h.channel(0))->direction, 2);
    EXPECT_EQ(SourceOf(h.channel(0))->position, 300); // an offset of 0 counts from the end
}

TEST(ProcessRow, AKeyOffWithAnInstrumentPlaysTheNewSampleWithoutANoteStart) {
    // Both instruments have a volume envelope (one point at 64). Row 1: key-off with
    // instrument 2, whose sample holds 3000: the new chain sounds from its first frame at the
    // row start, without a note start, at the new instrument's default volume.
    ModuleSpec desc = BasicModule({Pattern(4, {NoteAt(0, 0, 4, 0, 1), NoteAt(1, 0, 4, 12, 2)})});
    desc.samples.push_back(DcSample(3000));
    desc.instruments.push_back(LoopedInstrument(2, 256, 44100, 48));
    // The single point is also the last one, so the envelope holds 64 << 8 = 16384 and leaves the
    // level alone. It still makes the key-off a release instead of an end.
    EnvelopeSpec flat;
    flat.flags = 1;
    flat.points[0].value = 64;
    dbmtest::EnvelopeChunkSpec envelopes;
    envelopes.envelopes = {flat, flat};
    envelopes.envelopes[1].instrument = 2;
    desc.volumeEnvelopes = envelopes;
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    h.Render(6 * 882);
    StartCounter counter(h.channel(0));
    EXPECT_FALSE(counter.StartedIn(h)); // row 1, tick 0
    EXPECT_EQ(h.channel(0).instrument, 2);
    EXPECT_EQ(h.channel(0).active, 1);
    EXPECT_EQ(SourceOf(h.channel(0))->position, 0);
    const std::vector<int16_t> out = h.Render(882); // the slice after that tick
    // 3000 at volume 48 of 64: gains 12288, mixed 2250, at 0 dB over 2 tracks 1125.
    EXPECT_EQ(out[0], 1125);
    EXPECT_EQ(out[2 * 881 + 1], 1125);
}

// A node that writes a fixed stereo pattern, standing in for a channel's effect chain.
struct PatternNode {
    // Has to stay the first member, because Process is handed a pointer to it and casts that back
    // to the whole struct.
    AudioNode node;
    std::vector<int16_t> frames; // interleaved, repeated
    static int32_t Process(AudioNode *node, int16_t *buffer, int32_t count) {
        const auto &frames = reinterpret_cast<PatternNode *>(node)->frames;
        // Each call begins the pattern again, so the expected samples do not depend on earlier
        // calls.
        for (int32_t i = 0; i < 2 * count; ++i)
            buffer[i] = frames[size_t(i) % frames.size()];
        return 1;
    }
    // Nothing to free: the test owns the node as a local variable.
    static void Dispose(AudioNode *) {}
    static void Set(AudioNode *, const TagItem *) {}
    static int32_t Get(AudioNode *, uint32_t, int32_t *) { return 0; }
    static void Reset(AudioNode *) {}
    explicit PatternNode(std::vector<int16_t> pattern)
        : node{nullptr, nullptr, Process, Dispose, Set, Get, Reset, 0}, frames(std::move(pattern)) {
    }
};

TEST(MixChannel, ProductsShiftTowardMinusInfinityAndAddUp) {
    PatternNode source({-1, 1, -32768, 32767, 3, -3});
    Harness h(BasicModule({Pattern(4)}));
    ASSERT_TRUE(h.ok());
    for (int i = 0; i < 2; ++i) {
        Channel &c = h.channel(i);
        NodeListAddTail(&c.effectChain, &source.node);
        c.active = 1;
        c.gainLeft = 16383;
        c.gainRight = 5461;
        std::fill(h->mixBuffer, h->mixBuffer + 6, 0);
        MixChannel(h.player.get(), i, 0, 3);
        // Shifting rounds down where a division would round toward 0: -1 x 16383 gives -1 and -3 x
        // 5461 gives -1, while 1 x 5461 gives 0.
        const int32_t expected[] = {-1, 0, -32766, 10921, 2, -1};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(h->mixBuffer[k], expected[k]) << "sample " << k;
        // The links are inside the node, so it can be in one chain at a time and must leave this
        // one before the next pass.
        NodeListRemove(&source.node);
    }
    // The products add to what the mix holds, from the mix position on; a muted channel is
    // pulled but adds nothing.
    NodeListAddTail(&h.channel(0).effectChain, &source.node);
    h.channel(0).active = 1;
    h.channel(0).gainLeft = h.channel(0).gainRight = 16384;
    std::fill(h->mixBuffer, h->mixBuffer + 6, 100);
    // Starts at frame 1, so samples 0 and 1 keep 100. At gain 16384 the source passes unchanged:
    // 100 - 1 = 99 and 100 + 32767 = 32867.
    MixChannel(h.player.get(), 0, 1, 2);
    EXPECT_EQ(h->mixBuffer[0], 100);
    EXPECT_EQ(h->mixBuffer[2], 99);
    EXPECT_EQ(h->mixBuffer[5], 32867);
    h.channel(0).muted = 1;
    MixChannel(h.player.get(), 0, 0, 3);
    EXPECT_EQ(h->mixBuffer[2], 99);
    NodeListRemove(&source.node);
}

TEST(SetAmplification, AVeryLowLevelSilencesTheOutput) {
    Harness h(BasicModule({Pattern(4, {NoteAt(0, 0, 4, 0, 1)})}));
    ASSERT_TRUE(h.ok());
    SetAmplification(h.player.get(), -100);
    EXPECT_EQ(h->gain, 0);
    EXPECT_EQ(h->clipThreshold, 0x7FFFFFFF);
    const std::vector<int16_t> out = h.Render(2000);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
    // Silence from the output level does not end the note.
    EXPECT_EQ(h.channel(0).active, 1);
}

TEST(StoppedState, APatternDelayOnTheFirstRowAfterTheWrapStillEndsTheSong) {
    // A song of one 4-row pattern with a pattern delay on row 0. Played once, it wraps after
    // row 3, plays row 0 again and then stops: the row's own delay must not undo the end.
    Harness h(BasicModule({Pattern(4, {Command(0, 0, 14, 0xE1)})}));
    ASSERT_TRUE(h.ok());
    h.Ticks(6 * 30);
    EXPECT_EQ(h->patternDelay, 0x7FFFFFFF);
    int positions = 0;
    // Reports of the stopped state have row -1 and are not counted.
    for (const PositionReport &report : h.reports)
        positions += report.row >= 0 ? 1 : 0;
    EXPECT_EQ(positions, 5); // rows 0 to 3, then row 0 once more
}

} // namespace
} // namespace playertest
