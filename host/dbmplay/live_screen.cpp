#include "host/dbmplay/live_screen.h"

#include "host/dbmplay/live_job_control.h"
#include "host/dbmplay/time_format.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace dbmplay {

namespace {

// How often the view is redrawn, and the progress line without a view.
constexpr auto kViewInterval = std::chrono::milliseconds(40);
constexpr auto kLineInterval = std::chrono::milliseconds(250);
// How often a player without the view looks whether it came to the foreground.
constexpr auto kLookInterval = std::chrono::milliseconds(200);

} // namespace

LiveScreen::LiveScreen(bool quiet)
    : viewWanted_(ViewWanted()), showLine_(!quiet && isatty(STDERR_FILENO) != 0) {}

void LiveScreen::Look(bool now) {
    if (!viewWanted_ || terminal_ != nullptr) return;
    const Clock::time_point time = Clock::now();
    if (!now && time - lastLook_ < kLookInterval) return;
    lastLook_ = time;
    if (!InForeground(STDIN_FILENO)) return;
    terminal_ = TerminalSession::Open();
    if (terminal_ == nullptr) return;
    ClearLine();
    shownColumns_ = 0;
    shownRows_ = 0;
    lastDraw_ = {};
}

void LiveScreen::Release() {
    terminal_.reset();
    ClearLine();
    lastLook_ = Clock::now();
}

std::vector<Key> LiveScreen::Keys(int waitMs) {
    std::vector<Key> keys;
    if (terminal_ != nullptr) {
        decoder_.Feed(terminal_->Read(waitMs), keys);
    } else if (waitMs > 0) {
        const struct timespec pause { 0, waitMs * 1000000L };
        nanosleep(&pause, nullptr);
    }
    return keys;
}

void LiveScreen::Show(const dbmod_module *module, const ViewState &state, bool now) {
    const Clock::time_point time = Clock::now();
    if (!now && time - lastDraw_ < (terminal_ != nullptr ? kViewInterval : kLineInterval)) return;
    lastDraw_ = time;
    if (terminal_ == nullptr) {
        // In the background the line would go over the shell's prompt.
        if (showLine_ && InForeground(STDERR_FILENO)) DrawLine(state);
        return;
    }
    const int columns = terminal_->columns();
    const int rows = terminal_->rows();
    std::string out;
    if (columns != shownColumns_ || rows != shownRows_) {
        out = "\033[H\033[2J";
        painter_.Invalidate();
        shownColumns_ = columns;
        shownRows_ = rows;
    }
    out += painter_.Update(LayOutView(module, state, columns, rows));
    if (!out.empty()) terminal_->Write(out);
}

// The progress line is plain text rewritten after a carriage return, padded over what it
// wrote before: no escape sequence, so that a dumb terminal shows it as well.
void LiveScreen::DrawLine(const ViewState &state) {
    std::string line = state.fileName + "  " + FormatDuration(state.elapsed) + " / " +
                       FormatDuration(state.total) + (state.paused ? "  [paused]" : "");
    const size_t width = line.size();
    if (line.size() < lineWidth_) line.resize(lineWidth_, ' ');
    lineWidth_ = width;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
}

void LiveScreen::ClearLine() {
    if (lineWidth_ > 0) {
        std::fprintf(stderr, "\r%s\r", std::string(lineWidth_, ' ').c_str());
        std::fflush(stderr);
        lineWidth_ = 0;
    }
}

} // namespace dbmplay
