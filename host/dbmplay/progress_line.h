// The progress line dbmplay keeps on standard error while it renders to a terminal.
#pragma once

#include <chrono>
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
