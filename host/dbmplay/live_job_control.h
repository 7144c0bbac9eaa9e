// The live player under the shell's job control: Ctrl-Z suspends it as it does any program
// (the terminal put back first, the sound paused), `fg` brings it back, and a player started
// in the background (dbmplay song.dbm &) neither takes the terminal nor writes over the
// shell's prompt until it is brought to the foreground.
#pragma once

#include <csignal>

namespace dbmplay {

// True when standard input and output are terminals that can show the view: TERM is set and
// is not "dumb" (a terminal without cursor movement, such as an editor's shell buffer).
bool ViewWanted();

// True when this process is in the foreground of the terminal on descriptor fd: its process
// group is the terminal's foreground group. False when fd is not a terminal.
bool InForeground(int fd);

class JobControl {
  public:
    // Blocks SIGTSTP (Ctrl-Z) in this thread and so in every thread started from now on:
    // create it before the sound server's thread, so that the signal is taken here and the
    // terminal put back before the process stops.
    JobControl();
    // Puts the mask back as it was.
    ~JobControl();
    JobControl(const JobControl &) = delete;
    JobControl &operator=(const JobControl &) = delete;

    // Takes a pending SIGTSTP without waiting; true when one came.
    bool SuspendAsked();
    // Stops the process as SIGTSTP does by default; returns once it is continued (fg or bg).
    void StopHere();

  private:
    sigset_t set_{};
    sigset_t saved_{};
};

} // namespace dbmplay
