// The terminal of the interactive view: keys read one at a time without echo, the view on the
// alternate screen, and everything put back as it was when the view ends. Plain escape
// sequences (VT100 and xterm's alternate screen), no locale needed: the view is ASCII.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <termios.h>

namespace dbmplay {

class TerminalSession {
  public:
    // Takes over the terminal on standard input and output. Null when either is not a
    // terminal, or when the process is not in the terminal's foreground process group (a job
    // in the background may not set the terminal's modes: it would be stopped).
    // Messages written to standard error meanwhile are held (they would go over the view or
    // vanish with the alternate screen).
    static std::unique_ptr<TerminalSession> Open();
    // Leaves the alternate screen, shows the cursor, restores the terminal's modes and then
    // writes the messages held to standard error.
    ~TerminalSession();
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    // Waits up to timeoutMs milliseconds for input and returns the bytes that came (empty
    // when none did).
    std::string Read(int timeoutMs);
    // Writes text to the terminal as it is.
    void Write(const std::string &text);
    // The size of the terminal in characters; 80 by 24 when it does not say.
    int columns() const;
    int rows() const;

  private:
    TerminalSession() = default;
    // Sends standard error to a temporary file, when it goes to the terminal.
    void HoldMessages();
    // Points standard error back and writes what the file holds to it.
    void ShowHeldMessages();

    struct termios saved_ {};
    std::FILE *held_ = nullptr; // the messages held; null when none are
    int savedError_ = -1;       // standard error's own descriptor while held
};

} // namespace dbmplay
