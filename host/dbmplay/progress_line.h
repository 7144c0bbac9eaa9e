// The progress line dbmplay keeps on standard error while it renders to a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dbmplay {

class ProgressLine {
  public:
    // enabled: draw at all (standard error is a terminal and -q was not given).
    ProgressLine(bool enabled, std::string label, uint32_t rate);
    ~ProgressLine();

    // frames rendered so far; songShare 0..1 while the song plays, negative afterwards.
    void Update(int64_t frames, double songShare);
    // Clears the line.
    void Finish();

  private:
    bool enabled_;
    bool drawn_ = false;
    std::string label_;
    uint32_t rate_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

} // namespace dbmplay

namespace dbmplay {

// The line dbmplay keeps on standard error while it renders several files at once: files
// done of all, and how many are being rendered. The caller serialises the calls.
class FilesLine {
  public:
    // enabled: draw at all (standard error is a terminal and -q was not given).
    FilesLine(bool enabled, size_t total);

    void Started(); // a file is being rendered
    void Done();    // a file is finished (or failed)
    void Clear();   // removes the line, so that a message can be printed
    void Draw();    // draws the line again

  private:
    bool enabled_;
    bool drawn_ = false;
    size_t total_;
    size_t done_ = 0;
    size_t running_ = 0;
    std::chrono::steady_clock::time_point start_;
};

} // namespace dbmplay
