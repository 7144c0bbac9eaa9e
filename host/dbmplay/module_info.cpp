/*
 * Turns the library's answers about a module into text. PrintModuleInfo writes one report from top
 * to bottom and leaves names, loops, envelopes and song lengths to small helpers that return
 * strings. PrintPatterns walks the rows of every pattern through PatternRowText, which the live
 * view also calls, so a change to the row format shows in both. The module is only read, and song
 * lengths and sample widths come ready from the caller.
 */
#include "host/dbmplay/module_info.h"

#include <algorithm>
#include <cstdio>

namespace dbmplay {

namespace {

// Names come from the file: control characters become '?', so that a name cannot steer the
// terminal, and the other bytes are read as Latin-1, the Amiga's character set.
std::string Quoted(const char *text) {
    std::string quoted = "\"";
    for (const char *c = text != nullptr ? text : ""; *c != 0; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        // 0x7F to 0x9F are DEL and the C1 controls, which some terminals obey just like the codes
        // below 0x20.
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
            quoted.push_back('?');
        } else if (byte < 0x80) {
            quoted.push_back(static_cast<char>(byte));
        } else {
            // 0xA0 to 0xFF take two bytes in UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            quoted.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            quoted.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    quoted.push_back('"');
    return quoted;
}

std::string LoopText(const dbmod_instrument_info &instrument) {
    if (instrument.loop_type == 0) return "none";
    const char *name = instrument.loop_type == 1 ? "forward" : "ping-pong";
    // The end shown is the last frame inside the loop: start 100 and length 50 print as 100..149.
    return Printf("%s %u..%u", name, instrument.loop_start,
                  instrument.loop_start + instrument.loop_length - 1);
}

std::string EnvelopeText(const dbmod_module *module, const char *name, int kind, int index) {
    dbmod_envelope_info envelope{};
    // A negative index or a failed lookup gives an empty string, which PrintModuleInfo takes as no
    // envelope of this kind.
    if (index < 0 || dbmod_get_envelope(module, kind, index, &envelope) != DBMOD_OK) return {};
    std::string text = Printf("%s %d: %d points", name, index + 1, envelope.points);
    // A negative sustain point or loop start counts as not set and is left out of the text.
    if (envelope.sustain_a >= 0) text += Printf(", sustain %d", envelope.sustain_a);
    if (envelope.sustain_b >= 0) text += Printf(", sustain %d", envelope.sustain_b);
    if (envelope.loop_start >= 0) {
        text += Printf(", loop %d-%d", envelope.loop_start, envelope.loop_end);
    }
    return text;
}

std::string SongLengthText(const SongLengthInfo &length, uint32_t rate) {
    std::string time = FormatFrames(length.frames, rate);
    switch (length.end) {
    case DBMOD_SONG_RETURNS:
        return time + ", then loops back";
    case DBMOD_SONG_ENDLESS:
        // The frame count is only a lower bound for such a song, unlike in the other cases.
        return "more than " + time + ", does not end";
    default:
        return time;
    }
}

} // namespace

void PrintModuleInfo(std::ostream &out, const std::string &path, const dbmod_module *module,
                     const std::vector<int> &sampleWidths,
                     const std::vector<SongLengthInfo> &songLengths, uint32_t rate) {
    dbmod_module_info info{};
    dbmod_get_module_info(module, &info);
    out << "File:        " << path << "\n";
    out << "Name:        "
        << (info.has_name != 0 ? Quoted(dbmod_module_name(module)) : std::string("(none)")) << "\n";
    out << "Format:      DBM0 version " << info.version << ", revision " << info.revision << "\n";
    out << "Tracks:      " << info.tracks << "\n";
    out << "Patterns:    " << info.patterns << "\n";
    out << "Envelopes:   " << info.volume_envelopes << " volume, " << info.panning_envelopes
        << " panning\n";
    // One unit of delay is shown as 2 ms, so a delay of 100 prints as 200 ms.
    out << Printf("Echo:        delay %d (%d ms), feedback %d, mix %d, cross %d\n", info.echo_delay,
                  info.echo_delay * 2, info.echo_feedback, info.echo_mix, info.echo_cross);
    std::string echoTracks;
    for (int t = 0; t < info.tracks; ++t) {
        // Only an answer of exactly 1 lists the track; any other value leaves it out.
        if (dbmod_track_echo(module, t) == 1)
            echoTracks += (echoTracks.empty() ? "" : ", ") + std::to_string(t + 1);
    }
    out << "Echo tracks: " << (echoTracks.empty() ? std::string("none") : echoTracks) << "\n";

    out << "\nSongs: " << info.songs << "\n";
    for (int s = 0; s < info.songs; ++s) {
        int orders = dbmod_order_count(module, s);
        out << Printf("  %3d  %-46s %3d orders  ", s + 1,
                      Quoted(dbmod_song_name(module, s)).c_str(), orders);
        // songLengths may hold fewer entries than there are songs; those past its end show a
        // question mark.
        out << (s < static_cast<int>(songLengths.size()) ? SongLengthText(songLengths[s], rate)
                                                         : std::string("?"))
            << "\n";
        // Sixteen orders to a line, each line led by the index of its first order: 20 orders give
        // lines that begin at 0 and 16.
        for (int o = 0; o < orders; o += 16) {
            out << "       orders " << Printf("%3d:", o);
            for (int i = o; i < orders && i < o + 16; ++i) {
                out << Printf(" %d", dbmod_order_pattern(module, s, i));
            }
            out << "\n";
        }
    }

    out << "\nInstruments: " << info.instruments << "\n";
    out << "   #  Name                            Sample    Frames  Bits  Loop"
           "                      Vol   Pan  C-3 Hz  Envelopes\n";
    for (int i = 0; i < info.instruments; ++i) {
        dbmod_instrument_info instrument{};
        dbmod_get_instrument(module, i, &instrument);
        int bits = instrument.sample < static_cast<int>(sampleWidths.size())
                       ? sampleWidths[instrument.sample]
                       : 16;
        std::string envelopes =
            EnvelopeText(module, "volume", DBMOD_VOLUME_ENVELOPE, instrument.volume_envelope);
        std::string panning =
            EnvelopeText(module, "panning", DBMOD_PANNING_ENVELOPE, instrument.panning_envelope);
        // The separator is needed only when a volume envelope already stands before the panning
        // one.
        if (!panning.empty()) envelopes += (envelopes.empty() ? "" : "; ") + panning;
        out << Printf("  %2d  %-32s %5d  %8d  %4d  %-24s %4d  %4d  %6u  %s\n", i + 1,
                      Quoted(instrument.name).c_str(), instrument.sample + 1,
                      instrument.sample_frames, bits, LoopText(instrument).c_str(),
                      instrument.volume, instrument.panning, instrument.c3_frequency,
                      envelopes.empty() ? "-" : envelopes.c_str());
    }
}

std::string PatternRowText(const dbmod_module *module, int pattern, int row, int first,
                           int tracks) {
    int rows = dbmod_pattern_rows(module, pattern);
    // Sized for the highest row number, rows - 1, so that the cells line up: 100 rows end at 99
    // and need 2 digits, 101 rows end at 100 and need 3.
    int width = rows > 10000 ? 5 : rows > 1000 ? 4 : rows > 100 ? 3 : 2;
    std::string line = Printf("%0*d", width, row);
    int trackCount = dbmod_track_count(module);
    // Clipped to the tracks the module has: with 6 tracks, first 4 and tracks 4 give only tracks 4
    // and 5.
    for (int t = std::max(first, 0); t < trackCount && t < first + tracks; ++t) {
        dbmod_cell cell{};
        char text[DBMOD_CELL_TEXT];
        dbmod_get_cell(module, pattern, row, t, &cell);
        dbmod_format_cell(&cell, text, sizeof text);
        // The live view's kCellWidth of 19 counts these 3 characters and the 16 of a cell to work
        // out how many tracks fit, so a change to the separator must be made there too.
        line += " | ";
        line += text;
    }
    return line;
}

void PrintPatterns(std::ostream &out, const dbmod_module *module) {
    dbmod_module_info info{};
    dbmod_get_module_info(module, &info);
    for (int p = 0; p < info.patterns; ++p) {
        int rows = dbmod_pattern_rows(module, p);
        out << "Pattern " << p << " (" << rows << " rows)\n";
        for (int r = 0; r < rows; ++r)
            out << PatternRowText(module, p, r, 0, info.tracks) << "\n";
        out << "\n";
    }
}

} // namespace dbmplay
