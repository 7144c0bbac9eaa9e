// The interactive view of live playback: what plays (module, file, song, time, position,
// speed and tempo), a level meter per channel and the pattern rows around the one heard, laid
// out as lines of ASCII for a terminal of a given size, and painted by rewriting only the
// lines that changed.
#pragma once

#include "module/module.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dbmplay {

struct ViewState {
    std::string fileName;
    int file = 1; // 1-based, of files
    int files = 1;
    int song = 1;       // 1-based, of the module's songs
    double elapsed = 0; // seconds of the song heard
    double total = 0;   // seconds of one pass of the song, as --info gives it
    bool loops = false; // the song loops back at total instead of ending
    int order = 0;      // position heard, 0-based
    int pattern = 0;
    int row = 0; // 0-based
    int speed = 6;
    int tempo = 125;
    std::vector<int32_t> peaks; // per channel, mix units (32768 full scale)
    std::vector<bool> muted;    // per channel
    int volume = 100;           // percent
    bool paused = false;
    bool ending = false; // the song is over; the ring-out or fade-out plays
};

struct Screen {
    std::vector<std::string> lines; // at most the terminal's rows, each shorter than its width
    int highlight = -1;             // the line of the row heard, -1 none
};

// Lays the view out for a terminal of columns x rows characters.
Screen LayOutView(const Module &module, const ViewState &state, int columns, int rows);

// Keeps what the terminal shows and turns a new screen into the escape sequences that update
// only the lines that differ.
class ScreenPainter {
  public:
    std::string Update(const Screen &screen);
    // The terminal was cleared or resized: the next update paints every line.
    void Invalidate();

  private:
    Screen shown_;
    bool valid_ = false;
};

} // namespace dbmplay
