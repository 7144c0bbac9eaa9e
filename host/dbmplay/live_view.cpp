#include "host/dbmplay/live_view.h"

#include "host/dbmplay/keys.h"
#include "host/dbmplay/module_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dbmplay {

namespace {

constexpr int kMeterWidth = 10;       // characters of one bar
constexpr double kMeterFloor = -36.0; // dB at the left end of a bar; 0 dB is full scale
constexpr int kCellWidth = 19;        // " | " and "C-4 01 0000 0000"

// ">01 ########--": the cursor's mark, the track number and a bar, in dB of full scale.
std::string Meter(int track, int32_t peak, bool muted, bool picked) {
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
    return Printf("%c%2d %s", picked ? '>' : ' ', track + 1, bar.c_str());
}

// Fields two spaces apart, as many to a line as fit in width; a field wider than the line is
// cut, the others are never broken.
std::vector<std::string> Pack(const std::vector<std::string> &fields, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::string &field : fields) {
        if (field.empty()) continue;
        if (!line.empty() && line.size() + 2 + field.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += "  ";
        line += field;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace

std::string DisplayName(const char *name) {
    std::string out;
    for (const char *c = name != nullptr ? name : ""; *c != 0; ++c) {
        out.push_back(*c >= 0x20 && *c < 0x7F ? *c : '?');
    }
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

Screen LayOutView(const dbmod_module *module, const ViewState &state, int columns, int rows) {
    const size_t width = static_cast<size_t>(std::max(columns - 1, 1));
    const int tracks = dbmod_track_count(module);

    // The blocks, most important first.
    std::string time = FormatClock(state.elapsed) + " / " + FormatClock(state.total) +
                       (state.forever ? " (for ever)"
                        : state.loops ? " (loops)"
                                      : "");
    const std::vector<std::string> status = Pack({time,
                                                  state.paused   ? "[paused]"
                                                  : state.ending ? "[ending]"
                                                                 : "",
                                                  Printf("Volume %d%%", state.volume)},
                                                 width);
    const int rowCount = dbmod_pattern_rows(module, state.pattern);
    const std::vector<std::string> position =
        Pack({Printf("Order %d/%d", state.order, dbmod_order_count(module, state.song - 1) - 1),
              Printf("Pattern %d", state.pattern), Printf("Row %d/%d", state.row, rowCount - 1),
              Printf("Speed %d", state.speed), Printf("Tempo %d", state.tempo)},
             width);
    const std::string moduleName = DisplayName(dbmod_module_name(module));
    const std::string songName = DisplayName(dbmod_song_name(module, state.song - 1));
    std::vector<std::string> names = {
        "Module  " + (moduleName.empty() ? std::string("(no name)") : "\"" + moduleName + "\""),
        Printf("Song %d of %d", state.song, dbmod_song_count(module)) +
            (songName.empty() ? std::string() : "  \"" + songName + "\""),
        Printf("File %d of %d: ", state.file, state.files) + DisplayName(state.fileName.c_str())};
    std::vector<std::string> keys = Pack(KeyLabels(), width);
    if (keys.size() > 2) keys = Pack({"h help", "q quit"}, width);

    // The meters, as many to a line as fit, or the list of keys.
    std::vector<std::string> meters;
    if (state.help) {
        meters = KeyHelpLines(static_cast<int>(width));
    } else {
        std::vector<std::string> bars;
        for (int t = 0; t < tracks; ++t) {
            const int32_t peak = t < static_cast<int>(state.peaks.size()) ? state.peaks[t] : 0;
            const bool muted = t < static_cast<int>(state.muted.size()) && state.muted[t];
            bars.push_back(Meter(t, peak, muted, t == state.picked));
        }
        meters = Pack(bars, width);
    }

    // What fits, in that order: a block that does not fit whole is left out, the pattern
    // takes the rest.
    int left = rows;
    auto take = [&left](const std::vector<std::string> &block) {
        if (static_cast<int>(block.size()) > left) return false;
        left -= static_cast<int>(block.size());
        return true;
    };
    // The status comes first: in a terminal too small for it, as many of its lines as fit.
    std::vector<std::string> shownStatus(
        status.begin(), status.begin() + std::min<std::ptrdiff_t>(
                                             static_cast<std::ptrdiff_t>(status.size()), left));
    left -= static_cast<int>(shownStatus.size());
    const bool showPosition = take(position);
    std::vector<std::string> shownNames;
    for (const std::string &name : names) {
        if (left > 0) {
            shownNames.push_back(name);
            --left;
        }
    }
    const bool showKeys = take(keys);
    const bool showMeters = take(meters);
    const bool gapAbove = left >= 4; // blank lines around the meters when there is room
    const bool gapBelow = left >= 5;
    left -= (gapAbove ? 1 : 0) + (gapBelow ? 1 : 0);

    Screen screen;
    std::vector<std::string> &lines = screen.lines;
    auto add = [&lines](const std::vector<std::string> &block) {
        lines.insert(lines.end(), block.begin(), block.end());
    };
    add(shownStatus);
    if (showPosition) add(position);
    add(shownNames);
    if (gapAbove) lines.emplace_back();
    if (showMeters) add(meters);

    // The pattern rows around the one heard, with as many tracks as fit: the page of tracks
    // that holds the picked one (the line above them says which when not all fit).
    if (!state.help && left >= 1) {
        const int numberWidth = 2 + 5 + 1; // marker, row number, space
        const int count =
            std::clamp((static_cast<int>(width) - numberWidth) / kCellWidth, 1, tracks);
        const int first = std::clamp(state.picked, 0, tracks - 1) / count * count;
        const int shown = std::min(count, tracks - first);
        if (count < tracks && left >= 2) {
            lines.push_back(Printf("Tracks %d-%d of %d", first + 1, first + shown, tracks));
            --left;
        }
        const int above = (left - 1) / 2;
        for (int i = 0; i < left; ++i) {
            const int row = state.row - above + i;
            if (row == state.row) screen.highlight = static_cast<int>(lines.size());
            if (row < 0 || row >= rowCount) {
                lines.emplace_back();
            } else {
                lines.push_back((row == state.row ? "> " : "  ") +
                                PatternRowText(module, state.pattern, row, first, shown));
            }
        }
    } else {
        for (int i = 0; i < left; ++i)
            lines.emplace_back();
    }
    if (gapBelow) lines.emplace_back();
    if (showKeys) add(keys);

    if (static_cast<int>(lines.size()) > rows) lines.resize(static_cast<size_t>(std::max(rows, 0)));
    if (screen.highlight >= static_cast<int>(lines.size())) screen.highlight = -1;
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
