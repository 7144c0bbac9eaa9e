// The interactive view of live playback: what plays (time, state, volume, position, module,
// song and file), a level meter per track and the pattern rows around the one heard, laid out
// as lines of ASCII for a terminal of a given size, and painted by rewriting only the lines
// that changed. In a small terminal the lines that matter most are kept, whole: first the
// time with the state ("[paused]") and the volume, then the position, the names, the keys, the
// meters, and the pattern rows with what is left.
#pragma once

#include "lib/dbmod.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dbmplay {

struct ViewState {
    std::string fileName;
    int file = 1; // 1-based, of files
    int files = 1;
    int song = 1;         // 1-based, of the module's songs
    double elapsed = 0;   // seconds of the song heard
    double total = 0;     // seconds of one pass of the song, as --info gives it
    bool loops = false;   // the song returns to a row it played at total instead of ending
    bool forever = false; // it plays for ever (--loop)
    int order = 0;        // position heard, 0-based
    int pattern = 0;
    int row = 0; // 0-based
    int speed = 6;
    int tempo = 125;
    std::vector<int32_t> peaks; // per track, mix units (32768 full scale)
    std::vector<bool> muted;    // per track
    int picked = 0;             // the track the cursor is on, 0-based
    int volume = 100;           // percent
    bool paused = false;
    bool ending = false; // the song is over; the ring-out or fade-out plays
    bool help = false;   // the list of keys instead of the meters and the pattern
};

struct Screen {
    std::vector<std::string> lines; // at most the terminal's rows, each shorter than its width
    int highlight = -1;             // the line of the row heard, -1 none
};

// Lays the view of module out for a terminal of columns x rows characters.
Screen LayOutView(const dbmod_module *module, const ViewState &state, int columns, int rows);

// A name stored in a module as the view shows it: printable ASCII ('?' for any other byte, so
// that a name can neither steer the terminal nor depend on the locale), without the spaces
// that pad it; empty when nothing is left.
std::string DisplayName(const char *name);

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
