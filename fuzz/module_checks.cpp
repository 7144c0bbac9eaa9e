/*
 * Validates a loaded module and a running player, and hashes a module so that two loads can be
 * compared. Each check returns a fault text, with an empty string meaning that it passed, and
 * stops at the first failure because later steps index or dereference what earlier steps proved.
 * CheckModuleInvariants has to pass before the other two entry points are used: ModuleDigest and
 * CheckPlayerInvariants follow the module's tables without testing them again. The player check
 * goes from the song position down to each channel and its two node chains. Nothing here changes
 * the module or the player.
 */
#include "fuzz/module_checks.h"

#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"

#include <cstring>
#include <vector>

namespace dbmfuzz {

namespace {

// Marks an absent value in envelope fields, in an instrument's envelope links and in a channel's
// envelope state. Zero can't serve, because it is a valid point and envelope index.
constexpr uint16_t kNone = 0xFFFF;

// Where("sample", 3) gives "sample 3: ". The index is the array index from zero, so "instrument 0"
// in a fault is the instrument that envelopes and channels call number 1.
std::string Where(const char *what, size_t index) {
    return std::string(what) + " " + std::to_string(index) + ": ";
}

bool NameFits(const char *name, size_t limit) {
    // Looking at no more than limit + 1 characters keeps the scan bounded when the terminator is
    // missing: with limit 30, a name still running at its 31st character gives 31 and fails.
    return name != nullptr && strnlen(name, limit + 1) <= limit;
}

std::string CheckEnvelope(const Module *m, const Envelope &e, bool panning, size_t index) {
    const std::string at = Where(panning ? "panning envelope" : "volume envelope", index);
    // Envelopes name instruments from 1. With five instruments, 1 to 5 pass, 0 and 6 fail, and
    // kNone leaves the envelope unassigned.
    if (e.instrument != kNone && (e.instrument == 0 || e.instrument > m->instrumentCount))
        return at + "names instrument " + std::to_string(e.instrument);
    // This bound comes first because the loop and sustain tests below measure against lastPoint,
    // and the point array is walked as 32 entries.
    if (e.lastPoint > 31) return at + "lastPoint above 31";
    // Once both ends are known to be present or absent together, the next test needs to look at
    // loopStart alone to know whether there is a loop.
    if ((e.loopStart == kNone) != (e.loopEnd == kNone)) return at + "half a loop";
    // A loop may hold a single point (start equal to end); a start after the end is refused.
    if (e.loopStart != kNone && (e.loopStart > e.loopEnd || e.loopEnd > e.lastPoint))
        return at + "loop outside the points";
    // Unlike the loop ends, either sustain point may be present without the other. Their order is
    // tested only when both exist, and equal points pass.
    if (e.sustainA != kNone && e.sustainA > e.lastPoint) return at + "sustain A beyond last";
    if (e.sustainB != kNone && e.sustainB > e.lastPoint) return at + "sustain B beyond last";
    if (e.sustainA != kNone && e.sustainB != kNone && e.sustainA > e.sustainB)
        return at + "sustain points out of order";
    // The walk covers unused points too, which must be zero: ModuleDigest hashes whole Envelope
    // records, so leftovers there would make equal modules look different.
    for (size_t p = 0; p < 32; ++p) {
        const EnvelopePoint &point = e.points[p];
        if (p > e.lastPoint) {
            if (point.position != 0 || point.value != 0) return at + "point beyond last is set";
            continue;
        }
        // Only the size of a position is limited. Positions that fall from one point to the next
        // are accepted.
        if (point.position > 2048) return at + "position above 2048";
        const int lo = panning ? -128 : 0;
        const int hi = panning ? 128 : 64;
        if (point.value < lo || point.value > hi) return at + "value out of range";
    }
    return "";
}

// The instrument's link of one kind must name the last envelope that names the instrument.
std::string CheckEnvelopeLink(const Module *m, size_t instrumentIndex, bool panning) {
    const Instrument *in = m->instruments[instrumentIndex];
    const uint16_t link = panning ? in->panningEnvelope : in->volumeEnvelope;
    const uint16_t count = panning ? m->panningEnvelopeCount : m->volumeEnvelopeCount;
    const Envelope *envelopes = panning ? m->panningEnvelopes : m->volumeEnvelopes;
    // Later matches overwrite earlier ones, so the last envelope wins. If envelopes 0 and 2 both
    // name instrument 1, the instrument at index 0 must link to 2; with no match the link must be
    // kNone.
    uint16_t expected = kNone;
    for (uint16_t e = 0; e < count; ++e)
        if (envelopes[e].instrument == instrumentIndex + 1) expected = e;
    if (link != expected)
        return Where("instrument", instrumentIndex) + (panning ? "panning" : "volume") +
               " envelope link " + std::to_string(link) + ", expected " + std::to_string(expected);
    return "";
}

// A running 64-bit FNV-1a hash. The result depends on the order of the calls as well as on the
// bytes, so fields must be added in one fixed sequence.
class Digest {
  public:
    void Add(const void *data, size_t size) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; ++i) {
            hash_ ^= bytes[i];
            hash_ *= 1099511628211ULL;
        }
    }
    // Hashes the value's bytes as they lie in memory, so its width and byte order count. Digests
    // are meant for comparison within one build, not for storage.
    template <typename T>
    void Value(T value) {
        Add(&value, sizeof value);
    }
    // A null text adds an int of -1, which keeps it apart from an empty text, whose terminator
    // adds one zero byte.
    void Text(const char *text) {
        if (text == nullptr) {
            Value<int>(-1);
            return;
        }
        // Including the terminator separates neighbouring texts: "ab" then "c" hashes differently
        // from "a" then "bc".
        Add(text, strlen(text) + 1);
    }
    uint64_t hash() const { return hash_; }

  private:
    uint64_t hash_ = 14695981039346656037ULL;
};

// The list ends in a sentinel node whose succ is null, and that node is not counted. In an empty
// list head is already the sentinel, giving 0; head itself must not be null.
size_t CountNodes(const NodeList &list) {
    size_t count = 0;
    for (const AudioNode *node = list.head; node->succ != nullptr; node = node->succ)
        ++count;
    return count;
}

// Does no bounds check, so callers compare CountNodes with the expected length before asking for
// an index.
const AudioNode *NodeAt(const NodeList &list, size_t index) {
    const AudioNode *node = list.head;
    for (size_t i = 0; i < index; ++i)
        node = node->succ;
    return node;
}

// Expects either no instrument and no nodes, or exactly sample source, resampler and stereo delay
// in that order. The count is settled before NodeAt is called, and the kinds before the casts,
// since a cast on the wrong kind would read unrelated memory.
std::string CheckVoiceChain(const Player *player, const Channel &c, const std::string &at) {
    const Module *m = player->module;
    const size_t nodes = CountNodes(c.voiceChain);
    if (c.instrument == 0) {
        if (nodes != 0) return at + "voice chain without instrument";
        return "";
    }
    // Channel instrument numbers start at 1, with 0 for none, hence the minus one when the table
    // is indexed below.
    if (c.instrument < 0 || c.instrument > m->instrumentCount) return at + "instrument number";
    if (nodes != 3) return at + "voice chain of " + std::to_string(nodes) + " nodes";
    const AudioNode *first = NodeAt(c.voiceChain, 0);
    const AudioNode *second = NodeAt(c.voiceChain, 1);
    const AudioNode *third = NodeAt(c.voiceChain, 2);
    if (first->kind != NodeSampleSource || second->kind != NodeResampler ||
        third->kind != NodeStereoDelay)
        return at + "voice chain kinds";
    const Instrument *in = m->instruments[c.instrument - 1];
    const Sample *sample = m->samples[in->sampleNumber];
    const auto *source = reinterpret_cast<const SampleSource *>(first);
    // Compares the data address, not the contents, so a source still pointing at another sample is
    // caught even if both hold equal frames.
    if (source->data != sample->data || source->frameCount != sample->frameCount)
        return at + "sample source reads another sample";
    // A position equal to frameCount is allowed: it stands just past the last frame.
    if (source->position < 0 || source->position > source->frameCount)
        return at + "sample position " + std::to_string(source->position);
    if (source->direction != 1 && source->direction != 2) return at + "sample direction";
    const auto *resampler = reinterpret_cast<const Resampler *>(second);
    if (resampler->step > ResamplerMaxStep) return at + "resampler step above 1008.0";
    const auto *delay = reinterpret_cast<const StereoDelay *>(third);
    if (delay->delayLeft < 0 || delay->delayLeft > StereoDelayHistory || delay->delayRight < 0 ||
        delay->delayRight > StereoDelayHistory)
        return at + "stereo delay out of its history";
    // The delay table belongs to the player and is shared by the channels, so each node must hold
    // that very pointer.
    if (delay->delayTable != player->delayTable) return at + "stereo delay table";
    return "";
}

// Expects a tap, optionally followed by one echo. The channel must be passed by reference, because
// the tap's source is compared with the address of this channel's own voiceChain and a copy would
// not match.
std::string CheckEffectChain(const Player *player, const Channel &c, const std::string &at) {
    const size_t nodes = CountNodes(c.effectChain);
    if (nodes < 1 || nodes > 2) return at + "effect chain of " + std::to_string(nodes) + " nodes";
    const AudioNode *tap = NodeAt(c.effectChain, 0);
    if (tap->kind != NodeVoiceTap) return at + "effect chain does not start with the tap";
    if (reinterpret_cast<const VoiceTap *>(tap)->source != &c.voiceChain)
        return at + "tap pulls another list";
    if (nodes == 2) {
        const AudioNode *node = NodeAt(c.effectChain, 1);
        if (node->kind != NodeEcho) return at + "second effect node is not an echo";
        const auto *echo = reinterpret_cast<const Echo *>(node);
        if (echo->echoKind != EchoShared && echo->echoKind != EchoPrivate) return at + "echo kind";
        // Both offsets must be strictly below lineLength: in a line of 100 frames 99 passes and
        // 100 fails. A line of length zero therefore can't pass.
        if (echo->delayFrames < 0 || echo->delayFrames >= echo->lineLength)
            return at + "echo delay beyond its line";
        if (echo->writePos < 0 || echo->writePos >= echo->lineLength)
            return at + "echo write position";
        if (static_cast<uint32_t>(echo->mixFrequency) != player->mixFrequency)
            return at + "echo mix frequency";
    }
    return "";
}

// Both ends are included. Widening to int64_t lets signed and unsigned 32-bit values be compared
// without a negative number turning into a large positive one.
bool InRange(int64_t value, int64_t lo, int64_t hi) {
    return value >= lo && value <= hi;
}

} // namespace

std::string CheckModuleInvariants(const Module *m) {
    if (m == nullptr) return "null module";
    if (m->version != 2 && m->version != 3) return "version";
    if (!InRange(m->instrumentCount, 1, 255)) return "instrumentCount";
    if (!InRange(m->sampleCount, 1, 255)) return "sampleCount";
    if (!InRange(m->songCount, 1, 255)) return "songCount";
    if (m->patternCount < 1) return "patternCount";
    // Tracks come in pairs, so 2, 4 and so on up to 254 pass while odd counts fail.
    if (m->trackCount < 2 || m->trackCount > 254 || m->trackCount % 2 != 0) return "trackCount";
    if (m->volumeEnvelopeCount > 255 || m->panningEnvelopeCount > 255) return "envelope counts";
    // The module name may be null, whereas instrument and song names further down must exist.
    if (m->name != nullptr && !NameFits(m->name, 44)) return "module name longer than 44";
    if (m->instruments == nullptr || m->samples == nullptr || m->songs == nullptr ||
        m->patterns == nullptr || m->trackDspFlags == nullptr)
        return "a table is missing";
    // A count of zero must go with a null array and a nonzero count with a real one, so the
    // envelope loops below can rely on the count alone.
    if ((m->volumeEnvelopeCount == 0) != (m->volumeEnvelopes == nullptr))
        return "volume envelope array and count disagree";
    if ((m->panningEnvelopeCount == 0) != (m->panningEnvelopes == nullptr))
        return "panning envelope array and count disagree";
    // Samples are checked before instruments because the instrument loop dereferences the sample
    // it names and casts its frame count to unsigned, which needs it not to be negative.
    for (size_t i = 0; i < m->sampleCount; ++i) {
        const Sample *s = m->samples[i];
        if (s == nullptr) return Where("sample", i) + "missing";
        if (s->frameCount < 0) return Where("sample", i) + "negative frame count";
        if ((s->frameCount == 0) != (s->data == nullptr))
            return Where("sample", i) + "data and frame count disagree";
    }
    for (size_t i = 0; i < m->instrumentCount; ++i) {
        const Instrument *in = m->instruments[i];
        const std::string at = Where("instrument", i);
        if (in == nullptr) return at + "missing";
        if (!NameFits(in->name, 30)) return at + "name";
        if (in->kind != 1) return at + "kind";
        // Sample numbers count from zero here, unlike the instrument numbers in envelopes. This
        // must hold before the sample table is indexed below.
        if (in->sampleNumber >= m->sampleCount) return at + "sample number";
        if (in->c3Frequency < 2000 || in->c3Frequency > 192000) return at + "c3Frequency";
        const Sample *s = m->samples[in->sampleNumber];
        // The low two bits of flags select the loop type, and zero means no loop, in which case
        // start and length must be zero as well.
        const unsigned loopType = in->flags & 3u;
        if (loopType == 0) {
            if (in->loopStart != 0 || in->loopLength != 0) return at + "loop without loop type";
        } else {
            if (s->frameCount == 0) return at + "loop on an empty sample";
            if (in->loopLength < 1) return at + "empty loop";
            // The sum is formed in 64 bits so that a large start and length can't wrap to a small
            // end. On 64 frames, start 16 with length 48 ends exactly at 64 and passes; length 49
            // fails.
            if (in->loopStart >= static_cast<uint64_t>(s->frameCount) ||
                static_cast<uint64_t>(in->loopStart) + in->loopLength >
                    static_cast<uint64_t>(s->frameCount))
                return at + "loop outside the sample";
        }
    }
    for (size_t i = 0; i < m->songCount; ++i) {
        const Song *song = m->songs[i];
        const std::string at = Where("song", i);
        if (song == nullptr) return at + "missing";
        if (!NameFits(song->name, 44)) return at + "name";
        if (song->orderCount < 1 || song->orders == nullptr) return at + "no orders";
        // Order entries are used directly as pattern indices, also by CheckPlayerInvariants, which
        // relies on this test.
        for (size_t o = 0; o < song->orderCount; ++o)
            if (song->orders[o] >= m->patternCount) return at + "order beyond the patterns";
    }
    for (size_t i = 0; i < m->patternCount; ++i) {
        const Pattern *p = m->patterns[i];
        const std::string at = Where("pattern", i);
        if (p == nullptr) return at + "missing";
        if (p->rowCount < 1 || p->cells == nullptr) return at + "no rows";
        // Cells form one flat array with trackCount cells for each row: 64 rows of 4 tracks make
        // 256 cells.
        const size_t cells = static_cast<size_t>(p->rowCount) * m->trackCount;
        for (size_t c = 0; c < cells; ++c) {
            const NoteCell &cell = p->cells[c];
            if (cell.spare != 0 || cell.note > 15 || cell.octave > 15) return at + "cell bytes";
        }
    }
    // Only bit 0 may be set in a track's flags.
    for (size_t t = 0; t < m->trackCount; ++t)
        if ((m->trackDspFlags[t] & ~1u) != 0) return Where("track", t) + "DSP flags";
    for (size_t e = 0; e < m->volumeEnvelopeCount; ++e) {
        std::string fault = CheckEnvelope(m, m->volumeEnvelopes[e], false, e);
        if (!fault.empty()) return fault;
    }
    for (size_t e = 0; e < m->panningEnvelopeCount; ++e) {
        std::string fault = CheckEnvelope(m, m->panningEnvelopes[e], true, e);
        if (!fault.empty()) return fault;
    }
    // Links are compared after the instrument loop has ruled out null entries, since
    // CheckEnvelopeLink dereferences the instrument at once.
    for (size_t i = 0; i < m->instrumentCount; ++i) {
        std::string fault = CheckEnvelopeLink(m, i, false);
        if (fault.empty()) fault = CheckEnvelopeLink(m, i, true);
        if (!fault.empty()) return fault;
    }
    return "";
}

// Counts are hashed ahead of the arrays they describe, so data can't shift from one array to the
// next without changing the result. A null module gives the bare starting hash.
uint64_t ModuleDigest(const Module *m) {
    Digest d;
    if (m == nullptr) return d.hash();
    d.Text(m->name);
    d.Value(m->version);
    d.Value(m->revision);
    d.Value(m->instrumentCount);
    d.Value(m->sampleCount);
    d.Value(m->songCount);
    d.Value(m->patternCount);
    d.Value(m->trackCount);
    d.Value(m->volumeEnvelopeCount);
    d.Value(m->panningEnvelopeCount);
    for (size_t i = 0; i < m->instrumentCount; ++i) {
        const Instrument *in = m->instruments[i];
        d.Text(in->name);
        d.Value(in->volume);
        d.Value(in->panning);
        d.Value(in->kind);
        d.Value(in->volumeEnvelope);
        d.Value(in->panningEnvelope);
        d.Value(in->c3Frequency);
        d.Value(in->sampleNumber);
        d.Value(in->loopStart);
        d.Value(in->loopLength);
        d.Value(in->flags);
    }
    for (size_t i = 0; i < m->sampleCount; ++i) {
        const Sample *s = m->samples[i];
        d.Value(s->frameCount);
        // Each frame takes two bytes, so 64 frames add 128. An empty sample has null data and is
        // represented by its frame count alone.
        if (s->data != nullptr) d.Add(s->data, static_cast<size_t>(s->frameCount) * 2);
    }
    for (size_t i = 0; i < m->songCount; ++i) {
        const Song *song = m->songs[i];
        d.Text(song->name);
        d.Value(song->orderCount);
        d.Add(song->orders, song->orderCount * sizeof(uint16_t));
    }
    for (size_t i = 0; i < m->patternCount; ++i) {
        const Pattern *p = m->patterns[i];
        d.Value(p->rowCount);
        d.Add(p->cells, static_cast<size_t>(p->rowCount) * m->trackCount * sizeof(NoteCell));
    }
    for (size_t e = 0; e < m->volumeEnvelopeCount; ++e)
        d.Add(&m->volumeEnvelopes[e], sizeof(Envelope));
    for (size_t e = 0; e < m->panningEnvelopeCount; ++e)
        d.Add(&m->panningEnvelopes[e], sizeof(Envelope));
    d.Add(m->trackDspFlags, m->trackCount * sizeof(uint32_t));
    d.Value(m->echoDelay);
    d.Value(m->echoFeedback);
    d.Value(m->echoMix);
    d.Value(m->echoCross);
    return d.hash();
}

// Expects a module that already passed CheckModuleInvariants. Song, order, pattern and row are
// tested in that sequence because each one selects the table in which the next is looked up.
std::string CheckPlayerInvariants(const Player *p) {
    const Module *m = p->module;
    if (p->song < 0 || p->song >= m->songCount) return "song " + std::to_string(p->song);
    const Song *song = m->songs[p->song];
    if (p->order < 0 || p->order >= song->orderCount) return "order " + std::to_string(p->order);
    // Equality with the order entry also proves that the pattern index is in range, as the module
    // check has bounded those entries.
    if (p->pattern != song->orders[p->order]) return "pattern is not the order's entry";
    const Pattern *pattern = m->patterns[p->pattern];
    if (p->row < 0 || p->row >= pattern->rowCount) return "row " + std::to_string(p->row);
    if (!InRange(p->speed, 1, 31)) return "speed " + std::to_string(p->speed);
    if (!InRange(p->tempo, 32, 255)) return "tempo " + std::to_string(p->tempo);
    if (p->tick < 0 || p->tick >= p->speed) return "tick " + std::to_string(p->tick);
    if (!InRange(p->playMode, PlayIdle, PlaySongOnce)) return "play mode";
    if (p->framesToTick < 0) return "negative framesToTick";
    if (p->patternDelay < 0) return "negative pattern delay";
    if (!InRange(p->globalVolume, 0, 64)) return "global volume";
    if (p->arpeggioTick > 2) return "arpeggio tick";
    if (p->loopCount < 0 || p->loopCount > 15) return "loop count";
    // Volume, panning and pitch are held multiplied by the speed, so their limits move with it. At
    // speed 6 volume runs from 0 to 384, panning from -768 to 768 and pitch from 576 to 5184.
    const int32_t s = p->speed;
    if (p->volumeMin != 0 || p->volumeMax != 64 * s || p->panningMin != -128 * s ||
        p->panningMax != 128 * s || p->pitchMin != 96 * s || p->pitchMax != 864 * s)
        return "limits do not match the speed";
    for (size_t t = 0; t < m->trackCount; ++t) {
        const Channel &c = p->channels[t];
        const std::string at = Where("channel", t);
        if (c.active != 0 && c.active != 1) return at + "active flag";
        if (c.muted != 0 && c.muted != 1) return at + "muted flag";
        if (!InRange(c.volume, 0, 64 * s)) return at + "volume " + std::to_string(c.volume);
        if (!InRange(c.panning, -128 * s, 128 * s))
            return at + "panning " + std::to_string(c.panning);
        if (!InRange(c.gainLeft, 0, 16384) || !InRange(c.gainRight, 0, 16384)) return at + "gains";
        if (!InRange(c.vibratoPhase, 0, 63)) return at + "vibrato phase";
        if (!InRange(c.volumeEnvelopeValue, 0, 16384)) return at + "volume envelope value";
        if (!InRange(c.panningEnvelopeValue, -16384, 16384)) return at + "panning envelope value";
        if (!InRange(c.echoDelay, 0, 255) || !InRange(c.echoFeedback, 0, 255) ||
            !InRange(c.echoMix, 0, 255) || !InRange(c.echoCross, 0, 255))
            return at + "echo values";
        const EnvelopeState *states[2] = {&c.volumeEnvelope, &c.panningEnvelope};
        const uint16_t counts[2] = {m->volumeEnvelopeCount, m->panningEnvelopeCount};
        for (int k = 0; k < 2; ++k) {
            // An envelope index is either kNone or below the count of its own kind; when the
            // module has no envelopes of that kind, only kNone passes.
            if (states[k]->envelope != kNone && states[k]->envelope >= counts[k])
                return at + "envelope index";
            if (states[k]->point > 31) return at + "envelope point";
        }
        std::string fault = CheckVoiceChain(p, c, at);
        if (fault.empty()) fault = CheckEffectChain(p, c, at);
        if (!fault.empty()) return fault;
    }
    return "";
}

} // namespace dbmfuzz
