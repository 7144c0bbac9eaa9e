#include "host/dbmplay/live_view.h"

#include "host/dbmplay/module_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dbmplay {

namespace {

// Names come from the file: anything but printable ASCII becomes '?', so that a name can
// neither steer the terminal nor depend on the locale.
std::string Printable(const char *text) {
    std::string out;
    for (const char *c = text != nullptr ? text : ""; *c != 0; ++c) {
        out.push_back(*c >= 0x20 && *c < 0x7F ? *c : '?');
    }
    return out;
}

// Minutes and seconds, m:ss (h:mm:ss from an hour on).
std::string Clock(double seconds) {
    long long whole = std::max(0LL, static_cast<long long>(seconds));
    if (whole >= 3600)
        return Printf("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return Printf("%lld:%02lld", whole / 60, whole % 60);
}

constexpr int kMeterWidth = 10;       // characters of one bar
constexpr double kMeterFloor = -36.0; // dB at the left end of a bar; 0 dB is full scale

// "01 ########--" : the track number and a bar, in dB of full scale (32768).
std::string Meter(int track, int32_t peak, bool muted) {
    std::string bar;
    if (muted) {
        bar = " (muted)  ";
    } else {
        int filled = 0;
        if (peak > 0) {
            double level = 20.0 * std::log10(static_cast<double>(peak) / 32768.0);
            filled = static_cast<int>(std::lround((1.0 - level / kMeterFloor) * kMeterWidth));
            filled = std::clamp(filled, 1, kMeterWidth);
        }
        bar = std::string(static_cast<size_t>(filled), '#') +
              std::string(static_cast<size_t>(kMeterWidth - filled), '.');
    }
    return Printf("%2d %s", track + 1, bar.c_str());
}

} // namespace

Screen LayOutView(const Module &module, const ViewState &state, int columns, int rows) {
    Screen screen;
    std::vector<std::string> &lines = screen.lines;
    const Song &song = *module.songs[state.song - 1];
    const Pattern &pattern = *module.patterns[state.pattern];

    lines.push_back(Printf("dbmplay  file %d of %d: ", state.file, state.files) +
                    Printable(state.fileName.c_str()));
    lines.push_back("Module  \"" + Printable(module.name) + "\"");
    std::string time =
        Clock(state.elapsed) + " / " + Clock(state.total) + (state.loops ? " (loops)" : "");
    lines.push_back(Printf("Song %d of %d  \"", state.song, module.songCount) +
                    Printable(song.name) + "\"  " + time);
    std::string status = state.paused ? "  [paused]" : state.ending ? "  [ending]" : "";
    // Order and row as position over the last one, both counted from 0 as the pattern rows
    // below are: "Row 63/63" is the last row of the pattern.
    lines.push_back(Printf("Order %d/%d  Pattern %d  Row %d/%d  Speed %d  Tempo %d  Volume %d%%",
                           state.order, song.orderCount - 1, state.pattern, state.row,
                           pattern.rowCount - 1, state.speed, state.tempo, state.volume) +
                    status);
    lines.emplace_back();

    // Meters: as many to a line as fit.
    const int meterColumns = std::max(1, (columns - 1) / (kMeterWidth + 5));
    std::string line;
    for (int t = 0; t < module.trackCount; ++t) {
        int32_t peak = t < static_cast<int>(state.peaks.size()) ? state.peaks[t] : 0;
        bool muted = t < static_cast<int>(state.muted.size()) && state.muted[t];
        if (!line.empty()) line += "  ";
        line += Meter(t, peak, muted);
        if ((t + 1) % meterColumns == 0 || t + 1 == module.trackCount) {
            lines.push_back(line);
            line.clear();
        }
    }

    // The pattern rows around the one heard, with as many tracks as fit (the line above
    // them says which when not all do).
    const int cellWidth = 19;          // " | " and "C-4 01 0000 0000"
    const int numberWidth = 2 + 5 + 1; // marker, row number, space
    const int tracks =
        std::clamp((columns - 1 - numberWidth) / cellWidth, 1, static_cast<int>(module.trackCount));
    lines.push_back(tracks < module.trackCount
                        ? Printf("Tracks 1-%d of %d", tracks, static_cast<int>(module.trackCount))
                        : std::string());
    const int help = 2; // a blank line and the key help
    const int free = rows - static_cast<int>(lines.size()) - help;
    if (free >= 1) {
        const int above = (free - 1) / 2;
        for (int i = 0; i < free; ++i) {
            int row = state.row - above + i;
            if (row == state.row) screen.highlight = static_cast<int>(lines.size());
            if (row < 0 || row >= pattern.rowCount) {
                lines.emplace_back();
            } else {
                lines.push_back((row == state.row ? "> " : "  ") +
                                PatternRowText(module, pattern, row, tracks));
            }
        }
    }
    lines.emplace_back();
    lines.push_back("space pause  <- -> order  [ ] song  n p file  + - volume  1-9 0 mute  q quit");

    if (static_cast<int>(lines.size()) > rows) lines.resize(static_cast<size_t>(std::max(rows, 0)));
    if (screen.highlight >= static_cast<int>(lines.size())) screen.highlight = -1;
    const size_t width = static_cast<size_t>(std::max(columns - 1, 0));
    for (std::string &each : lines) {
        if (each.size() > width) each.resize(width);
    }
    return screen;
}

std::string ScreenPainter::Update(const Screen &screen) {
    std::string out;
    const size_t count = std::max(screen.lines.size(), valid_ ? shown_.lines.size() : 0);
    for (size_t i = 0; i < count; ++i) {
        const int line = static_cast<int>(i);
        const std::string empty;
        const std::string &now = i < screen.lines.size() ? screen.lines[i] : empty;
        const bool lit = line == screen.highlight;
        if (valid_ && i < shown_.lines.size() && shown_.lines[i] == now &&
            lit == (line == shown_.highlight)) {
            continue;
        }
        out += Printf("\033[%d;1H", line + 1);
        out += lit ? "\033[7m" + now + "\033[0m" : now;
        out += "\033[K";
    }
    shown_ = screen;
    valid_ = true;
    return out;
}

void ScreenPainter::Invalidate() {
    valid_ = false;
}

} // namespace dbmplay
