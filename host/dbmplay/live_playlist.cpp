/*
 * Walks a list of file indexes fixed at construction; changing file restores the options' song and
 * start, while changing song starts at order 0.
 */
#include "host/dbmplay/live_playlist.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace dbmplay {

// Zero files still give one entry, index 0, so file() has an element to read.
Playlist::Playlist(size_t files, int song, int start, bool shuffle, uint32_t seed)
    : order_(std::max<size_t>(files, 1)), firstSong_(song), firstStart_(start), song_(song),
      start_(start) {
    std::iota(order_.begin(), order_.end(), size_t{0});
    if (shuffle) {
        std::mt19937 random(seed);
        std::shuffle(order_.begin(), order_.end(), random);
    }
}

bool Playlist::NextFile() {
    if (position_ + 1 >= order_.size()) return false;
    ++position_;
    song_ = firstSong_;
    start_ = firstStart_;
    return true;
}

void Playlist::PreviousFile() {
    if (position_ > 0) --position_;
    song_ = firstSong_;
    start_ = firstStart_;
}

bool Playlist::NextSong(int songCount) {
    // With songCount 3, song 2 is the last: 2 + 1 >= 3.
    if (song_ + 1 >= songCount) return false;
    ++song_;
    start_ = 0;
    return true;
}

bool Playlist::PreviousSong() {
    if (song_ <= 0) return false;
    --song_;
    start_ = 0;
    return true;
}

} // namespace dbmplay
