// Writes examples/demo.dbm: a short piece of our own for ten tracks, in A minor at 125 BPM,
// played by synthesised instruments. Song 1 is the piece (it ends with F00); song 2 is a
// faster reprise that loops back with a position jump.
//
// Usage: write_demo_module OUTPUT.dbm
#include "module/effect_commands.h"
#include "tools/dbm_file.h"
#include "tools/demo_samples.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using dbmfile::Cell;

// Tracks.
enum Track { Kick, Snare, Hat, Fx, Bass, PadLow, PadMid, PadHigh, Lead, Bell, TrackCount };
// Instrument numbers.
enum Instrument { IKick = 1, ISnare, IHat, ICrash, IBass, IPad, ILead, IBell };

// The parameter byte of an extended command: the sub-command and its argument.
constexpr uint8_t Extended(ExtendedCommand command, uint8_t argument = 0) {
    return uint8_t(command << 4 | argument);
}

// "A-3", "C#5": the note byte of the cell; "OFF": a key-off.
void ParseNote(const char *text, Cell &cell) {
    std::string name(text);
    if (name == "OFF") {
        cell.note = 15;
        cell.octave = 1;
        return;
    }
    static const char *const kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                           "F#", "G-", "G#", "A-", "A#", "B-"};
    for (int n = 0; n < 12; ++n) {
        if (name.compare(0, 2, kNames[n]) == 0) {
            cell.note = static_cast<uint8_t>(n);
            cell.octave = static_cast<uint8_t>(name[2] - '0');
            return;
        }
    }
    std::fprintf(stderr, "write_demo_module: bad note %s\n", text);
    std::exit(1);
}

class PatternWriter {
  public:
    explicit PatternWriter(int rows) {
        pattern_.rows = rows;
        pattern_.cells.resize(static_cast<size_t>(rows) * TrackCount);
    }
    Cell &At(int row, int track) {
        return pattern_.cells[static_cast<size_t>(row) * TrackCount + track];
    }
    // A note, with an instrument when instrument is not 0.
    PatternWriter &Note(int row, int track, const char *note, int instrument = 0) {
        Cell &cell = At(row, track);
        ParseNote(note, cell);
        cell.instrument = static_cast<uint8_t>(instrument);
        return *this;
    }
    // An effect in the first free column of the cell.
    PatternWriter &Effect(int row, int track, uint8_t command, uint8_t parameter) {
        Cell &cell = At(row, track);
        if (cell.command1 == 0 && cell.parameter1 == 0) {
            cell.command1 = command;
            cell.parameter1 = parameter;
        } else if (cell.command2 == 0 && cell.parameter2 == 0) {
            cell.command2 = command;
            cell.parameter2 = parameter;
        } else {
            std::fprintf(stderr, "write_demo_module: row %d track %d is full\n", row, track);
            std::exit(1);
        }
        return *this;
    }
    dbmfile::Pattern Done() const { return pattern_; }

  private:
    dbmfile::Pattern pattern_;
};

// The chords of each four-bar phrase, one bar (16 rows) each: Am, F, C, G.
struct Chord {
    const char *bass;
    const char *low;
    const char *mid;
    const char *high;
    const char *fifthBass; // the fifth above the bass, for the walking bass line
    const char *bell;      // the bell's root for arpeggios
    uint8_t arpeggio;      // the chord as an arpeggio over the bell's root
};
const Chord kChords[4] = {
    {"A-2", "A-3", "C-4", "E-4", "E-3", "A-5", 0x37},
    {"F-2", "A-3", "C-4", "F-4", "C-3", "F-5", 0x47},
    {"C-3", "G-3", "C-4", "E-4", "G-3", "C-5", 0x47},
    {"G-2", "G-3", "B-3", "D-4", "D-3", "G-5", 0x47},
};

// The pads hold the chords: the first chord starts the notes, the others glide to the
// next chord with tone portamento so that the pad is never restarted.
void Pads(PatternWriter &p, bool start, int fromBar = 0) {
    const Track tracks[3] = {PadLow, PadMid, PadHigh};
    for (int bar = fromBar; bar < 4; ++bar) {
        const Chord &chord = kChords[bar];
        const char *notes[3] = {chord.low, chord.mid, chord.high};
        for (int v = 0; v < 3; ++v) {
            int row = bar * 16;
            if (start && bar == fromBar) {
                p.Note(row, tracks[v], notes[v], IPad);
            } else {
                p.Note(row, tracks[v], notes[v]).Effect(row, tracks[v], EffectTonePortamento, 0x06);
                p.Effect(row + 1, tracks[v], EffectTonePortamento, 0x00);
                p.Effect(row + 2, tracks[v], EffectTonePortamento, 0x00);
            }
        }
    }
}

// Eighth-note hats, panned a little left and right, accented on the beat; the off-beat
// sixteenths come late (note delay) for a light swing; short ones are cut.
void Hats(PatternWriter &p, bool busy) {
    for (int row = 0; row < 64; row += 2) {
        bool beat = row % 4 == 0;
        p.Note(row, Hat, "C-4", IHat);
        p.Effect(row, Hat, EffectSetVolume, beat ? 0x22 : 0x14);
        p.Effect(row, Hat, EffectSetPanning, (row / 2) % 2 == 0 ? 0x60 : 0xA0);
    }
    if (busy) {
        for (int row = 3; row < 64; row += 8) {
            p.Note(row, Hat, "C-4", IHat)
                .Effect(row, Hat, EffectExtended, Extended(ExtendedNoteDelay, 3));
            p.Effect(row, Hat, EffectExtended, Extended(ExtendedNoteCut, 5));
        }
    }
}

// Four on the floor, snare on two and four.
void Drums(PatternWriter &p, bool fill) {
    for (int row = 0; row < 64; row += 4)
        p.Note(row, Kick, "C-4", IKick);
    for (int row = 4; row < 64; row += 8)
        p.Note(row, Snare, "C-4", ISnare);
    // A ghost snare late in every second bar.
    for (int row = 30; row < (fill ? 32 : 64); row += 32) {
        p.Note(row, Snare, "C-4", ISnare).Effect(row, Snare, EffectSetVolume, 0x12);
        p.Effect(row, Snare, EffectExtended, Extended(ExtendedNoteDelay, 2));
    }
    if (fill) {
        // A roll into the next phrase: the snare restarts every two ticks.
        p.Note(60, Snare, "C-4", ISnare)
            .Effect(60, Snare, EffectExtended, Extended(ExtendedRetrigger, 2));
        p.Effect(60, Snare, EffectSetVolume, 0x18);
        for (int row = 61; row < 64; ++row) {
            p.Effect(row, Snare, EffectExtended, Extended(ExtendedRetrigger, 2));
            p.Effect(row, Snare, EffectSetVolume, static_cast<uint8_t>(0x20 + (row - 60) * 8));
        }
    }
}

// A syncopated plucked bass on the chord roots.
void BassLine(PatternWriter &p, bool sparse) {
    for (int bar = 0; bar < 4; ++bar) {
        const Chord &chord = kChords[bar];
        int base = bar * 16;
        p.Note(base, Bass, chord.bass, IBass);
        if (sparse) {
            p.Note(base + 10, Bass, chord.fifthBass, IBass)
                .Effect(base + 10, Bass, EffectSampleOffset, 0x08);
            continue;
        }
        p.Note(base + 3, Bass, chord.bass, IBass);
        p.Note(base + 6, Bass, chord.fifthBass, IBass);
        p.Note(base + 8, Bass, chord.bass, IBass);
        p.Note(base + 11, Bass, chord.bass, IBass).Effect(base + 11, Bass, EffectSetVolume, 0x20);
        p.Note(base + 14, Bass, chord.fifthBass, IBass);
    }
}

// The bell plays each chord as a fast arpeggio on the beats, with its panning envelope
// sweeping and the shared echo repeating it.
void BellArpeggios(PatternWriter &p, int everyRows) {
    for (int bar = 0; bar < 4; ++bar) {
        const Chord &chord = kChords[bar];
        for (int row = bar * 16; row < bar * 16 + 16; ++row) {
            if ((row - bar * 16) % everyRows == 0) p.Note(row, Bell, chord.bell, IBell);
            p.Effect(row, Bell, EffectArpeggio, chord.arpeggio);
        }
    }
}

struct MelodyNote {
    int row;
    const char *note; // null: a key-off
    uint8_t command = 0;
    uint8_t parameter = 0;
};

// Writes a melody on the lead track; long notes get a vibrato that sets in after a beat.
void Melody(PatternWriter &p, std::initializer_list<MelodyNote> notes) {
    const MelodyNote *previous = nullptr;
    auto vibratoUntil = [&](int from, int to) {
        for (int row = from + 4; row < to; ++row)
            p.Effect(row, Lead, EffectVibrato, row == from + 4 ? 0x52 : 0x00);
    };
    for (const MelodyNote &note : notes) {
        if (previous != nullptr && previous->note != nullptr && note.row - previous->row >= 6) {
            vibratoUntil(previous->row, note.row);
        }
        if (note.note == nullptr) {
            p.Note(note.row, Lead, "OFF");
        } else {
            p.Note(note.row, Lead, note.note, ILead);
        }
        if (note.command != 0 || note.parameter != 0)
            p.Effect(note.row, Lead, note.command, note.parameter);
        previous = &note;
    }
}

dbmfile::Pattern Intro() {
    PatternWriter p(64);
    p.Effect(0, Kick, EffectSpeedTempo, 0x06).Effect(0, Kick, EffectSpeedTempo, 125);
    p.Effect(0, Snare, EffectSetGlobalVolume, 0x40);
    // The shared echo of the bell and the lead takes the module's echo values (three rows,
    // feedback, mix and cross) with the first echo command.
    p.Effect(0, Fx, EffectEchoDelay, 180);
    Pads(p, true);
    Hats(p, false);
    BellArpeggios(p, 8);
    for (int row = 0; row < 64; row += 16)
        p.Effect(row, Bell, EffectSetVolume, 0x18 + row / 4);
    return p.Done();
}

dbmfile::Pattern Groove() {
    PatternWriter p(64);
    p.Note(0, Fx, "C-4", ICrash);
    // The snare gets a short slap-back echo of its own.
    p.Effect(0, Snare, EffectEchoSwitch, 0x20).Effect(0, Snare, EffectEchoDelay, 0x30);
    p.Effect(1, Snare, EffectEchoFeedback, 0x30).Effect(1, Snare, EffectEchoMix, 0x38);
    Pads(p, false);
    Hats(p, true);
    Drums(p, true);
    BassLine(p, false);
    for (int row = 8; row < 64; row += 16)
        p.Note(row, Bell, kChords[row / 16].bell, IBell).Effect(row, Bell, EffectSetVolume, 0x16);
    return p.Done();
}

dbmfile::Pattern ThemeA(bool finale) {
    PatternWriter p(64);
    if (finale) p.Note(0, Fx, "C-4", ICrash);
    Pads(p, false);
    Hats(p, true);
    Drums(p, !finale);
    BassLine(p, false);
    Melody(p, {
                  {0, "A-4"},
                  {4, "C-5"},
                  {6, "E-5"},
                  {12, "D-5"},
                  {14, "C-5"},
                  {16, "C-5"},
                  {24, "A-4"},
                  {26, "C-5"},
                  {28, "F-5"},
                  {32, "E-5", EffectTonePortamento, 0x03},
                  {40, "G-5"},
                  {44, "E-5"},
                  {48, "D-5"},
                  {58, "B-4"},
                  {62, "D-5"},
              });
    if (finale) {
        // The last bar: the final chord instead of the G.
        for (int track : {Lead, Bass, Kick, Snare, Hat}) {
            for (int row = 48; row < 64; ++row)
                p.At(row, track) = Cell{};
        }
        for (int row = 48; row < 64; ++row) {
            for (int track : {PadLow, PadMid, PadHigh})
                p.At(row, track) = Cell{};
        }
        p.Note(48, Kick, "C-4", IKick);
        p.Note(48, Fx, "C-4", ICrash);
        p.Note(48, Bass, "A-2", IBass);
        p.Note(48, Lead, "A-5", ILead).Effect(48, Lead, EffectSetVolume, 0x24);
        for (int row = 52; row < 60; ++row)
            p.Effect(row, Lead, EffectVibratoVolumeSlide, row == 52 ? 0x01 : 0x00);
        p.Note(48, PadLow, "A-3").Effect(48, PadLow, EffectTonePortamento, 0x08);
        p.Note(48, PadMid, "C-4").Effect(48, PadMid, EffectTonePortamento, 0x08);
        p.Note(48, PadHigh, "E-4").Effect(48, PadHigh, EffectTonePortamento, 0x08);
        p.Note(48, Bell, "A-5", IBell).Effect(48, Bell, EffectArpeggio, 0x37);
        for (int row = 49; row < 56; ++row)
            p.Effect(row, Bell, EffectArpeggio, 0x37);
        for (int track : {PadLow, PadMid, PadHigh, Lead})
            p.Note(60, track, "OFF");
        p.Effect(63, Kick, EffectSpeedTempo, 0x00); // the end
    }
    return p.Done();
}

dbmfile::Pattern ThemeB() {
    PatternWriter p(64);
    Pads(p, false);
    Hats(p, true);
    Drums(p, true);
    BassLine(p, false);
    Melody(p, {
                  {0, "E-5"},
                  {2, "A-5", EffectTonePortamento, 0x10},
                  {8, "G-5"},
                  {12, "E-5"},
                  {16, "F-5"},
                  {28, "E-5"},
                  {30, "C-5"},
                  {32, "G-5"},
                  {38, "E-5"},
                  {40, "C-5"},
                  {44, "E-5", EffectTonePortamentoVolumeSlide, 0x00},
                  {48, "D-5"},
              });
    // A slide up into the long D, a fine bend, then a fall at the end of the phrase.
    p.Effect(46, Lead, EffectPortamentoUp, 0x02);
    p.Effect(47, Lead, EffectPortamentoUp, 0x00);
    p.Effect(48, Lead, EffectExtended, Extended(ExtendedFinePortamentoUp, 2));
    p.Effect(60, Lead, EffectPortamentoDown, 0x06);
    p.Effect(61, Lead, EffectPortamentoDown, 0x00).Effect(61, Lead, EffectVolumeSlide, 0x04);
    p.Effect(62, Lead, EffectPortamentoDown, 0x00).Effect(62, Lead, EffectVolumeSlide, 0x00);
    p.Note(63, Lead, "OFF");
    return p.Done();
}

dbmfile::Pattern Breakdown() {
    PatternWriter p(64);
    // Thin out: the snare's own echo goes, the pads fade down and come back.
    p.Effect(0, Snare, EffectEchoSwitch, 0x21);
    Pads(p, false);
    for (int row = 0; row < 16; ++row)
        p.Effect(row, PadMid, EffectVolumeSlide, row < 8 ? 0x01 : 0x00);
    for (int row = 0; row < 64; row += 4) {
        p.Note(row, Hat, "C-4", IHat).Effect(row, Hat, EffectSetVolume, 0x14);
    }
    BassLine(p, true);
    BellArpeggios(p, 4);
    for (int row = 0; row < 32; ++row)
        p.Effect(row, Bell, EffectPanningSlide, row < 16 ? 0x02 : 0x20);
    // Lead answers, far away in the echo.
    p.Note(8, Lead, "E-5", ILead).Effect(8, Lead, EffectSetVolume, 0x1C);
    p.Note(12, Lead, "A-5").Effect(12, Lead, EffectExtended, Extended(ExtendedNoteCut, 4));
    p.Note(24, Lead, "C-6").Effect(24, Lead, EffectSetVolume, 0x18);
    p.Note(28, Lead, "B-5").Effect(28, Lead, EffectExtended, Extended(ExtendedNoteCut, 3));
    // The third bar plays twice (a pattern loop), the snare building up each time.
    p.Effect(32, Kick, EffectExtended, Extended(ExtendedPatternLoop, 0));
    for (int row = 32; row < 48; row += 2) {
        p.Note(row, Snare, "C-4", ISnare)
            .Effect(row, Snare, EffectSetVolume, static_cast<uint8_t>(0x08 + (row - 32)));
        if (row >= 40) p.Effect(row, Snare, EffectExtended, Extended(ExtendedFineVolumeUp, 4));
    }
    p.Effect(47, Kick, EffectExtended, Extended(ExtendedPatternLoop, 1));
    // A reversed cymbal rises into the finale.
    p.Note(50, Fx, "C-4", ICrash).Effect(50, Fx, EffectExtended, Extended(ExtendedPlayBackwards));
    p.Effect(50, Fx, EffectSetVolume, 0x30);
    for (int row = 56; row < 64; ++row)
        p.Note(row, Kick, "C-4", IKick)
            .Effect(row, Kick, EffectSetVolume, static_cast<uint8_t>(0x10 + (row - 56) * 4));
    return p.Done();
}

// Song 2: faster, and it goes round for ever (order 1 jumps back to itself).
dbmfile::Pattern RepriseIntro() {
    PatternWriter p(64);
    p.Effect(0, Kick, EffectSpeedTempo, 0x06).Effect(0, Kick, EffectSpeedTempo, 140);
    p.Effect(0, Snare, EffectSetGlobalVolume, 0x20).Effect(0, Snare, EffectGlobalVolumeSlide, 0x10);
    for (int row = 1; row < 8; ++row)
        p.Effect(row, Snare, EffectGlobalVolumeSlide, 0x00);
    p.Effect(0, Fx, EffectEchoDelay, 160);
    Pads(p, true);
    BellArpeggios(p, 4);
    for (int row = 0; row < 64; row += 4)
        p.Note(row, Kick, "C-4", IKick);
    for (int row = 0; row < 32; row += 2)
        p.Note(row, Hat, "C-4", IHat).Effect(row, Hat, EffectSetVolume, 0x18);
    p.Effect(31, Kick, EffectPatternBreak, 0x00); // only the first half
    return p.Done();
}

dbmfile::Pattern RepriseTheme() {
    PatternWriter p(64);
    Pads(p, false);
    Hats(p, false);
    Drums(p, false);
    BassLine(p, false);
    Melody(p, {
                  {0, "E-5"},
                  {6, "D-5"},
                  {8, "C-5"},
                  {16, "A-4"},
                  {20, "C-5"},
                  {24, "F-5"},
                  {32, "G-5"},
                  {36, "E-5"},
                  {40, "C-5"},
                  {48, "B-4"},
                  {52, "D-5"},
                  {56, "G-5"},
              });
    // Back to the theme. The jump stands in order 1, not the last order, so that the song
    // really goes round: a row advance past the last order would end it.
    p.Effect(63, Kick, EffectPositionJump, 0x01);
    return p.Done();
}

dbmfile::Module Compose() {
    dbmfile::Module module;
    module.name = "Night Drive (dbmplay demo)";
    module.tracks = TrackCount;
    module.songs = {{"Night Drive", {0, 1, 2, 3, 4, 5}}, {"Night Drive (reprise)", {6, 7, 6}}};

    module.samples = {
        {16, demo::Kick()},        {16, demo::Snare()}, {8, demo::HiHat()}, {8, demo::Crash()},
        {16, demo::PluckedBass()}, {16, demo::Pad()},   {16, demo::Lead()}, {16, demo::Bell()},
    };
    module.instruments = {
        {"Kick", 1, 40, demo::kDrumRate, 0, 0, 0, 0},
        {"Snare", 2, 44, demo::kDrumRate, 0, 0, 8, 0},
        {"Hi-hat", 3, 34, demo::kDrumRate, 0, 0, 0, 0},
        {"Crash", 4, 30, demo::kDrumRate, 0, 0, 24, 0},
        {"Plucked bass", 5, 40, demo::kBassRate, 0, 0, 0, 0},
        {"Chorus pad", 6, 28, demo::kPeriod256Rate, 0, demo::kPadLoopFrames, 0, 2},
        {"Square lead", 7, 34, demo::kPeriod256Rate, demo::kLeadLoopStart, demo::kLeadLoopFrames,
         -16, 1},
        {"FM bell", 8, 38, demo::kPeriod128Rate, 0, 0, 0, 0},
    };
    // Volume envelopes: the pad swells and holds, the lead holds until its key-off, the bass
    // fades like a string.
    module.volumeEnvelopes = {
        {IPad, {{0, 0}, {22, 44}, {44, 36}, {150, 0}}, 2, -1, -1},
        {ILead, {{0, 52}, {5, 64}, {18, 48}, {48, 0}}, 2, -1, -1},
        {IBass, {{0, 64}, {10, 54}, {50, 34}, {120, 0}}, -1, -1, -1},
    };
    // Panning envelopes: slow drifts that loop.
    module.panningEnvelopes = {
        {IPad, {{0, -40}, {120, 40}, {240, -40}}, -1, 0, 2},
        {IBell, {{0, -60}, {40, 60}, {80, -60}}, -1, 0, 2},
    };
    module.echo.tracks.assign(TrackCount, false);
    module.echo.tracks[Lead] = true;
    module.echo.tracks[Bell] = true;
    module.echo.delay = 180; // three rows at 125 BPM: 360 ms
    module.echo.feedback = 0x60;
    module.echo.mix = 0x50;
    module.echo.cross = 0xA0;

    module.patterns = {Intro(),     Groove(),     ThemeA(false),  ThemeB(),
                       Breakdown(), ThemeA(true), RepriseIntro(), RepriseTheme()};
    // Pads in the panning: low voice a little left, high a little right.
    for (dbmfile::Pattern &pattern : module.patterns) {
        Cell &low = pattern.cells[PadLow];
        Cell &high = pattern.cells[PadHigh];
        if (low.instrument == IPad && low.command2 == 0) {
            low.command2 = EffectSetPanning;
            low.parameter2 = 0x58;
        }
        if (high.instrument == IPad && high.command2 == 0) {
            high.command2 = EffectSetPanning;
            high.parameter2 = 0xA8;
        }
    }
    return module;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: write_demo_module OUTPUT.dbm\n");
        return 2;
    }
    std::vector<uint8_t> bytes = dbmfile::WriteModule(Compose());
    std::FILE *file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "write_demo_module: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
