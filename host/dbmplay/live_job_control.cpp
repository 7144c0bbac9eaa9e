/*
 * Keeps SIGTSTP blocked so that Ctrl-Z stays pending until SuspendAsked collects it, and the
 * caller can tidy up before StopHere really stops the process.
 */
#include "host/dbmplay/live_job_control.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace dbmplay {

bool ViewWanted() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return false;
    const char *term = std::getenv("TERM");
    return term != nullptr && *term != 0 && std::strcmp(term, "dumb") != 0;
}

bool InForeground(int fd) {
    return isatty(fd) != 0 && tcgetpgrp(fd) == getpgrp();
}

JobControl::JobControl() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &set_, &saved_);
}

JobControl::~JobControl() {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool JobControl::SuspendAsked() {
    // A zero timeout makes sigtimedwait return at once when nothing is pending.
    const struct timespec now {};
    return sigtimedwait(&set_, nullptr, &now) == SIGTSTP;
}

void JobControl::StopHere() {
    // Delivered to this thread alone, with its default action: the whole process stops, and
    // the call returns once it is continued.
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, &saved);
    // The default action must be in place by now, since a SIGTSTP already pending is delivered as
    // soon as it is unblocked.
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
    raise(SIGTSTP);
    // Blocked again before the earlier action returns, so that a later Ctrl-Z waits for
    // SuspendAsked.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    sigaction(SIGTSTP, &saved, nullptr);
}

} // namespace dbmplay
