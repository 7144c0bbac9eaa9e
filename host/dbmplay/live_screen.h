// What the live player shows and reads: the view and its keys while it holds the terminal (in
// the foreground, on a terminal that can show it), else a progress line on standard error
// while that is a terminal in the foreground, else nothing. It takes the terminal when the
// player comes to the foreground and gives it back for Ctrl-Z and at the end.
#pragma once

#include "host/dbmplay/keys.h"
#include "host/dbmplay/live_terminal.h"
#include "host/dbmplay/live_view.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace dbmplay {

class LiveScreen {
  public:
    // quiet: no progress line.
    explicit LiveScreen(bool quiet);

    // True when the terminals could show the view (whether or not in the foreground now).
    bool viewWanted() const { return viewWanted_; }
    bool viewShown() const { return terminal_ != nullptr; }
    // Takes the terminal for the view when it can and the player is in the foreground; looks
    // again only every so often unless now is set.
    void Look(bool now);
    // Gives the terminal back as it was (Ctrl-Z, the end): the view goes, the progress line
    // is cleared; the messages held meanwhile are written.
    void Release();
    // Waits up to waitMs for keys and returns those that came (none without the view).
    std::vector<Key> Keys(int waitMs);
    // Shows state: the view of module, or the progress line "file  time / total". Redrawn at
    // most every so often unless now is set.
    void Show(const dbmod_module *module, const ViewState &state, bool now);
    // Clears the progress line, when one is shown.
    void ClearLine();

  private:
    void DrawLine(const ViewState &state);

    using Clock = std::chrono::steady_clock;
    bool viewWanted_;
    bool showLine_;
    std::unique_ptr<TerminalSession> terminal_; // while the view is shown
    KeyDecoder decoder_;
    ScreenPainter painter_;
    int shownColumns_ = 0;
    int shownRows_ = 0;
    size_t lineWidth_ = 0; // characters of the progress line shown, 0 when none is
    Clock::time_point lastDraw_{};
    Clock::time_point lastLook_{};
};

} // namespace dbmplay
