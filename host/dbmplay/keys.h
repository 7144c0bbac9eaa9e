// The keys of the live player, in one table: the key decoder, the view's key line, the
// in-player help and the keys' part of --help all read it, and a test holds the man page's
// and the README's lists to it.
#pragma once

#include <string>
#include <vector>

namespace dbmplay {

// What a key asks for.
enum class KeyAction {
    PauseResume,
    SeekBack,    // ten seconds back
    SeekForward, // ten seconds forward
    PreviousOrder,
    NextOrder,
    PreviousSong,
    NextSong,
    PreviousFile,
    NextFile,
    VolumeDown,
    VolumeUp,
    PreviousTrack, // the picked track (the view's cursor): the one before
    NextTrack,     // the one after
    ToggleTrack,   // mutes or unmutes track `index` (0 to 9: keys 1 to 9 and 0)
    TogglePicked,  // mutes or unmutes the picked track
    Help,          // shows or hides the list of keys
    Quit,
};

// One key pressed.
struct Key {
    KeyAction action;
    int index = 0; // which of the binding's keys it was, 0-based (ToggleTrack: the track)
};

// One way of asking for an action: plain keys, each byte one key, and a cursor key (an
// arrow: ESC [ final or ESC O final).
struct KeyBinding {
    KeyAction action;
    const char *characters; // the plain keys; "" for none
    char arrow;             // the final byte of the cursor key: 'A' up, 'B' down, 'C' right,
                            // 'D' left; 0 for none
};

// One line of the list of keys: the keys as every text writes them and what they do, with up
// to two bindings (a pair such as back and forward).
struct KeyHelpLine {
    const char *keys;  // "left, right"
    const char *label; // in the view's key line, short: "<- -> order"
    const char *does;  // a sentence without its full stop: "previous, next order of the song"
    KeyBinding first;
    KeyBinding second; // second.characters null when the line has one binding
};

// The table, in the order of the help.
const std::vector<KeyHelpLine> &KeyTable();

// Turns the bytes of a terminal into keys. Cursor keys arrive as ESC [ C or ESC O C (with
// optional parameters, as in ESC [ 1 ; 2 C); the sequences may be split across reads. Bytes
// and sequences that mean nothing here are dropped.
class KeyDecoder {
  public:
    void Feed(const std::string &bytes, std::vector<Key> &keys);

  private:
    enum class State { Plain, Escape, Sequence };
    State state_ = State::Plain;
};

// The labels of the view's key line, one per entry ("space pause", "<- -> order", ...).
std::vector<std::string> KeyLabels();
// The in-player help for width columns: per entry the keys, padded to a column, and what they
// do, wrapped at spaces so that no line is wider than width (or than 20 columns past the
// keys' column, when width is less).
std::vector<std::string> KeyHelpLines(int width);
// The keys' part of --help: a heading and the help lines, indented.
std::string KeyUsageText();

} // namespace dbmplay
