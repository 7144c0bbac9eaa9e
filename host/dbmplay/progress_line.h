// The lines dbmplay keeps on standard error while it works: one status line that is drawn
// over and cleared in place, the progress of a render, and the count of files of a batch.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dbmplay {

// One line on standard error, redrawn in place ("\r" and erase to the end of the line) and
// cleared before anything else is printed. The caller serialises the calls.
class StatusLine {
  public:
    // enabled: draw at all (standard error is a terminal and -q was not given).
    explicit StatusLine(bool enabled) : enabled_(enabled) {}
    ~StatusLine() { Clear(); }
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    // Replaces the line by text (one line, no newline).
    void Show(const std::string &text);
    // Removes the line, so that a message can be printed.
    void Clear();
    bool enabled() const { return enabled_; }
    bool shown() const { return shown_; }

  private:
    bool enabled_;
    bool shown_ = false;
};

// The progress of one render: its label, the share of the song done, the audio rendered and
// the speed, redrawn at most five times a second.
class ProgressLine {
  public:
    ProgressLine(bool enabled, std::string label, uint32_t rate);

    // frames rendered so far; songShare 0..1 while the song plays, negative afterwards.
    void Update(int64_t frames, double songShare);
    // Clears the line.
    void Finish() { line_.Clear(); }

  private:
    StatusLine line_;
    std::string label_;
    uint32_t rate_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// The line dbmplay keeps while it renders several files at once: files done of all, and how
// many are being rendered. The caller serialises the calls.
class FilesLine {
  public:
    FilesLine(bool enabled, size_t total);

    void Started(); // a file is being rendered
    void Done();    // a file is finished (or failed)
    void Clear() { line_.Clear(); }
    void Draw(); // draws the line again

  private:
    StatusLine line_;
    size_t total_;
    size_t done_ = 0;
    size_t running_ = 0;
    std::chrono::steady_clock::time_point start_;
};

} // namespace dbmplay
