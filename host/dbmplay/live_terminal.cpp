#include "host/dbmplay/live_terminal.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace dbmplay {

namespace {

// Enter the alternate screen, hide the cursor, clear.
constexpr const char *kEnter = "\033[?1049h\033[?25l\033[H\033[2J";
// Show the cursor, leave the alternate screen (the shell's screen comes back as it was).
constexpr const char *kLeave = "\033[?25h\033[?1049l";

void WriteAll(const char *data, size_t size) {
    while (size > 0) {
        ssize_t done = ::write(STDOUT_FILENO, data, size);
        if (done <= 0) return;
        data += done;
        size -= static_cast<size_t>(done);
    }
}

struct winsize WindowSize() {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        size.ws_col = 80;
        size.ws_row = 24;
    }
    return size;
}

} // namespace

std::unique_ptr<TerminalSession> TerminalSession::Open() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return nullptr;
    // A job in the background (dbmplay song.dbm &) may not set the terminal's modes: it
    // would be stopped at once. It plays without the view.
    if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return nullptr;
    std::unique_ptr<TerminalSession> session(new TerminalSession());
    if (tcgetattr(STDIN_FILENO, &session->saved_) != 0) return nullptr;
    struct termios raw = session->saved_;
    // Keys one by one without echo. Signals stay on, so Ctrl-C still interrupts and Ctrl-Z
    // suspends (the player takes SIGTSTP and puts the terminal back before it stops); Ctrl-S's
    // flow control is off, since it would stop the view's output and with it the sound.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return nullptr;
    session->HoldMessages();
    session->Write(kEnter);
    return session;
}

TerminalSession::~TerminalSession() {
    // A process put in the background meanwhile (stopped from outside, then bg) may still put
    // the terminal back: with SIGTTOU blocked the change is made instead of stopping it.
    sigset_t ttou;
    sigset_t saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &saved);
    Write(kLeave);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ShowHeldMessages();
}

void TerminalSession::HoldMessages() {
    if (isatty(STDERR_FILENO) == 0) return; // they do not go over the view
    held_ = std::tmpfile();
    if (held_ == nullptr) return;
    std::fflush(stderr);
    savedError_ = dup(STDERR_FILENO);
    if (savedError_ < 0 || dup2(fileno(held_), STDERR_FILENO) < 0) {
        if (savedError_ >= 0) close(savedError_);
        savedError_ = -1;
        std::fclose(held_);
        held_ = nullptr;
    }
}

void TerminalSession::ShowHeldMessages() {
    if (held_ == nullptr) return;
    std::fflush(stderr);
    dup2(savedError_, STDERR_FILENO);
    close(savedError_);
    std::rewind(held_);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, held_)) > 0;)
        std::fwrite(buffer, 1, got, stderr);
    std::fflush(stderr);
    std::fclose(held_);
}

std::string TerminalSession::Read(int timeoutMs) {
    struct pollfd input {};
    input.fd = STDIN_FILENO;
    input.events = POLLIN;
    std::string bytes;
    if (poll(&input, 1, timeoutMs) > 0 && (input.revents & POLLIN) != 0) {
        char buffer[64];
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) bytes.assign(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

void TerminalSession::Write(const std::string &text) {
    WriteAll(text.data(), text.size());
}

int TerminalSession::columns() const {
    return WindowSize().ws_col;
}

int TerminalSession::rows() const {
    return WindowSize().ws_row;
}

} // namespace dbmplay
