#include "host/dbmplay/module_info.h"

#include <cstdio>

namespace dbmplay {

namespace {

// Names come from the file: control characters become '?', so that a name cannot steer the
// terminal, and the other bytes are read as Latin-1, the Amiga's character set.
std::string Quoted(const char *text) {
    std::string quoted = "\"";
    for (const char *c = text != nullptr ? text : ""; *c != 0; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
            quoted.push_back('?');
        } else if (byte < 0x80) {
            quoted.push_back(static_cast<char>(byte));
        } else {
            quoted.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            quoted.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    quoted.push_back('"');
    return quoted;
}

std::string LoopText(const Instrument &instrument) {
    int type = instrument.flags & 3;
    if (type == 0) return "none";
    const char *name = type == 1 ? "forward" : "ping-pong";
    return Printf("%s %u..%u", name, instrument.loopStart,
                  instrument.loopStart + instrument.loopLength - 1);
}

std::string EnvelopeText(const char *kind, uint16_t index, const Envelope *envelopes) {
    if (index == 0xFFFF || envelopes == nullptr) return {};
    const Envelope &envelope = envelopes[index];
    std::string text = Printf("%s %u: %u points", kind, index + 1, envelope.lastPoint + 1);
    if (envelope.sustainA != 0xFFFF) text += Printf(", sustain %u", envelope.sustainA);
    if (envelope.sustainB != 0xFFFF) text += Printf(", sustain %u", envelope.sustainB);
    if (envelope.loopStart != 0xFFFF) {
        text += Printf(", loop %u-%u", envelope.loopStart, envelope.loopEnd);
    }
    return text;
}

std::string SongLengthText(const SongLength &length, uint32_t rate) {
    std::string time = FormatDuration(static_cast<double>(length.frames) / rate);
    switch (length.end) {
    case SongEnd::Stopped:
        return time;
    case SongEnd::LoopedBack:
        return time + ", then loops back";
    case SongEnd::Capped:
        return "more than " + time + ", does not end";
    case SongEnd::FixedLength:
        break;
    }
    return time;
}

const char *const kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                    "F#", "G-", "G#", "A-", "A#", "B-"};

std::string CellText(const NoteCell &cell) {
    std::string text;
    if (cell.octave == 0) {
        text = "---";
    } else if (cell.note > 11) {
        text = "OFF";
    } else {
        text = Printf("%s%X", kNoteNames[cell.note], cell.octave);
    }
    text += cell.instrument != 0 ? Printf(" %02X", cell.instrument) : std::string(" ..");
    auto effect = [](uint8_t command, uint8_t parameter) {
        return command == 0 && parameter == 0 ? std::string(" ....")
                                              : Printf(" %02X%02X", command, parameter);
    };
    text += effect(cell.command1, cell.parameter1);
    text += effect(cell.command2, cell.parameter2);
    return text;
}

} // namespace

void PrintModuleInfo(std::ostream &out, const std::string &path, const Module &module,
                     const std::vector<int> &sampleWidths,
                     const std::vector<SongLength> &songLengths, uint32_t rate) {
    out << "File:        " << path << "\n";
    out << "Name:        " << (module.name ? Quoted(module.name) : std::string("(none)")) << "\n";
    out << "Format:      DBM0 version " << module.version << ", revision " << module.revision
        << "\n";
    out << "Tracks:      " << module.trackCount << "\n";
    out << "Patterns:    " << module.patternCount << "\n";
    out << "Envelopes:   " << module.volumeEnvelopeCount << " volume, "
        << module.panningEnvelopeCount << " panning\n";
    out << Printf("Echo:        delay %u (%u ms), feedback %u, mix %u, cross %u\n",
                  module.echoDelay, module.echoDelay * 2u, module.echoFeedback, module.echoMix,
                  module.echoCross);
    std::string echoTracks;
    for (int t = 0; t < module.trackCount; ++t) {
        if (module.trackDspFlags[t] & 1)
            echoTracks += (echoTracks.empty() ? "" : ", ") + std::to_string(t + 1);
    }
    out << "Echo tracks: " << (echoTracks.empty() ? std::string("none") : echoTracks) << "\n";

    out << "\nSongs: " << module.songCount << "\n";
    for (int s = 0; s < module.songCount; ++s) {
        const Song &song = *module.songs[s];
        out << Printf("  %3d  %-46s %3u orders  ", s + 1, Quoted(song.name).c_str(),
                      song.orderCount);
        out << (s < static_cast<int>(songLengths.size()) ? SongLengthText(songLengths[s], rate)
                                                         : std::string("?"))
            << "\n";
        for (int o = 0; o < song.orderCount; o += 16) {
            out << "       orders " << Printf("%3d:", o);
            for (int i = o; i < song.orderCount && i < o + 16; ++i) {
                out << Printf(" %u", song.orders[i]);
            }
            out << "\n";
        }
    }

    out << "\nInstruments: " << module.instrumentCount << "\n";
    out << "   #  Name                            Sample    Frames  Bits  Loop"
           "                      Vol   Pan  C-3 Hz  Envelopes\n";
    for (int i = 0; i < module.instrumentCount; ++i) {
        const Instrument &instrument = *module.instruments[i];
        const Sample &sample = *module.samples[instrument.sampleNumber];
        int bits = instrument.sampleNumber < sampleWidths.size()
                       ? sampleWidths[instrument.sampleNumber]
                       : 16;
        std::string envelopes =
            EnvelopeText("volume", instrument.volumeEnvelope, module.volumeEnvelopes);
        std::string panning =
            EnvelopeText("panning", instrument.panningEnvelope, module.panningEnvelopes);
        if (!panning.empty()) envelopes += (envelopes.empty() ? "" : "; ") + panning;
        out << Printf("  %2d  %-32s %5u  %8d  %4d  %-24s %4u  %4d  %6u  %s\n", i + 1,
                      Quoted(instrument.name).c_str(), instrument.sampleNumber + 1u,
                      sample.frameCount, bits, LoopText(instrument).c_str(), instrument.volume,
                      instrument.panning, instrument.c3Frequency,
                      envelopes.empty() ? "-" : envelopes.c_str());
    }
}

std::string PatternRowText(const Module &module, const Pattern &pattern, int row, int tracks) {
    int width = pattern.rowCount > 10000  ? 5
                : pattern.rowCount > 1000 ? 4
                : pattern.rowCount > 100  ? 3
                                          : 2;
    std::string line = Printf("%0*d", width, row);
    for (int t = 0; t < module.trackCount && t < tracks; ++t) {
        line += " | ";
        line += CellText(pattern.cells[static_cast<size_t>(row) * module.trackCount + t]);
    }
    return line;
}

void PrintPatterns(std::ostream &out, const Module &module) {
    for (int p = 0; p < module.patternCount; ++p) {
        const Pattern &pattern = *module.patterns[p];
        out << "Pattern " << p << " (" << pattern.rowCount << " rows)\n";
        for (int r = 0; r < pattern.rowCount; ++r)
            out << PatternRowText(module, pattern, r, module.trackCount) << "\n";
        out << "\n";
    }
}

} // namespace dbmplay
