/*
 * Turns terminal bytes into keys and builds the help texts, both from the one constant table in
 * KeyTable. Feed runs a small state machine that strips the escape sequences and hands each
 * remaining byte to Lookup, which scans the table's bindings in order and appends a key on the
 * first match. The label, help and usage functions walk the same rows, so a row changed there
 * changes what a key does and what is written about it together.
 */
#include "host/dbmplay/keys.h"

#include <algorithm>
#include <cstring>

namespace dbmplay {

namespace {

// The null characters mark a missing second binding. Lookup tests them before it reads the action,
// so the Quit here is never sent.
constexpr KeyBinding kNone{KeyAction::Quit, nullptr, 0};
constexpr int kUsageWidth = 79; // columns of --help

// The key of byte c (plain, or the final byte of a cursor key when arrow is set) into keys;
// nothing when no binding has it.
void Lookup(char c, bool arrow, std::vector<Key> &keys) {
    for (const KeyHelpLine &line : KeyTable()) {
        for (const KeyBinding *binding : {&line.first, &line.second}) {
            if (binding->characters == nullptr) continue;
            // Feed passes final bytes from 0x40 to 0x7E here, so a binding whose arrow is 0 cannot
            // match.
            if (arrow) {
                if (binding->arrow == c) {
                    keys.push_back({binding->action, 0});
                    return;
                }
                continue;
            }
            // strchr also finds the terminating zero, so without the test a NUL byte would match
            // the first row and pause.
            const char *at = c != 0 ? std::strchr(binding->characters, c) : nullptr;
            if (at != nullptr) {
                // The position in the string is the index: in "1234567890" the key 3 gives 2 and
                // the key 0 gives 9, the tenth track.
                keys.push_back({binding->action, static_cast<int>(at - binding->characters)});
                return;
            }
        }
    }
}

} // namespace

const std::vector<KeyHelpLine> &KeyTable() {
    // Built on the first call and kept, so references to it stay valid. Bindings with only a
    // cursor key have "" for their characters: with null, Lookup would skip them before it
    // compares the arrow.
    static const std::vector<KeyHelpLine> table = {
        {"space", "space pause", "pause and resume", {KeyAction::PauseResume, " ", 0}, kNone},
        {"<, >",
         "< > 10 s",
         "ten seconds back, forward (, and . too)",
         {KeyAction::SeekBack, ",<", 0},
         {KeyAction::SeekForward, ".>", 0}},
        {"left, right",
         "<- -> order",
         "previous, next order of the song",
         {KeyAction::PreviousOrder, "", 'D'},
         {KeyAction::NextOrder, "", 'C'}},
        {"[, ]",
         "[ ] song",
         "previous, next song of the module",
         {KeyAction::PreviousSong, "[", 0},
         {KeyAction::NextSong, "]", 0}},
        {"p, n",
         "p n file",
         "previous, next file (n on the last file ends playing)",
         {KeyAction::PreviousFile, "p", 0},
         {KeyAction::NextFile, "n", 0}},
        {"-, +",
         "- + volume",
         "volume down, up by 5 %, from 0 to 100 % (100 %, the default, leaves the samples as "
         "they are)",
         {KeyAction::VolumeDown, "-", 0},
         {KeyAction::VolumeUp, "+=", 0}},
        {"up, down",
         "up dn track",
         "pick the previous, next track (the pattern scrolls to show it)",
         {KeyAction::PreviousTrack, "", 'A'},
         {KeyAction::NextTrack, "", 'B'}},
        {"m",
         "m mute",
         "mute or unmute the picked track",
         {KeyAction::TogglePicked, "m", 0},
         kNone},
        {"1 ... 9, 0",
         "1-9 0 mute",
         "mute or unmute tracks 1 to 10",
         {KeyAction::ToggleTrack, "1234567890", 0},
         kNone},
        {"h, ?", "h help", "show or hide the list of keys", {KeyAction::Help, "h?", 0}, kNone},
        {"q", "q quit", "quit", {KeyAction::Quit, "qQ", 0}, kNone},
    };
    return table;
}

// The state outlives the call, so a sequence may end in a later read. ESC [ 1 ; 2 C goes through
// Escape to Sequence, passes over 1 ; 2 and looks up C as a cursor key: NextOrder.
void KeyDecoder::Feed(const std::string &bytes, std::vector<Key> &keys) {
    for (char c : bytes) {
        switch (state_) {
        case State::Escape:
            if (c == '[' || c == 'O') {
                state_ = State::Sequence;
                continue;
            }
            // The break leads to the test below the switch, so a second ESC begins a sequence of
            // its own.
            state_ = State::Plain; // a lone ESC: the byte after it counts by itself
            break;
        case State::Sequence:
            // Parameters and intermediate bytes run until the final byte, 0x40 to 0x7E.
            if (c < 0x40 || c > 0x7E) continue;
            state_ = State::Plain;
            Lookup(c, true, keys);
            continue;
        case State::Plain:
            break;
        }
        if (c == '\033') {
            state_ = State::Escape;
        } else {
            Lookup(c, false, keys);
        }
    }
}

std::vector<std::string> KeyLabels() {
    std::vector<std::string> labels;
    for (const KeyHelpLine &entry : KeyTable())
        labels.emplace_back(entry.label);
    return labels;
}

std::vector<std::string> KeyHelpLines(int width) {
    size_t column = 0;
    for (const KeyHelpLine &entry : KeyTable())
        column = std::max(column, std::strlen(entry.keys) + 2);
    // A negative width is raised to 0 before the cast, which would make it huge. The longest keys,
    // "left, right", take 11 characters, so column is 13 and the limit at least 33.
    const size_t limit = std::max<size_t>(static_cast<size_t>(std::max(width, 0)), column + 20);
    std::vector<std::string> lines;
    for (const KeyHelpLine &entry : KeyTable()) {
        // What the keys do, word by word, continued under itself.
        std::string line = entry.keys;
        line.resize(column, ' ');
        size_t filled = column;
        for (const char *word = entry.does; *word != 0;) {
            const size_t length = std::strcspn(word, " ");
            // The first word goes in without a space and without the width test, so one too long
            // for the limit sticks out rather than leaving an empty line before it.
            const bool first = filled == column;
            // The 1 is the space before the word. At limit 33, "previous, next order" fills the
            // line to exactly 33, and "of" would make it 36, so it wraps.
            if (!first && filled + 1 + length > limit) {
                lines.push_back(line);
                line.assign(column, ' ');
                filled = column;
            } else if (!first) {
                line += ' ';
                ++filled;
            }
            line.append(word, length);
            filled += length;
            word += length;
            while (*word == ' ')
                ++word;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string KeyUsageText() {
    std::string text = "Keys while playing in a terminal:\n";
    // The two columns taken off are the indent added below.
    for (const std::string &line : KeyHelpLines(kUsageWidth - 2))
        text += "  " + line + "\n";
    return text;
}

} // namespace dbmplay
