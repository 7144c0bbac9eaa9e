// Which file and song the live player plays, and where the keys and the end of a song move
// it: the files in the order given or shuffled, the song and the start order the options ask
// for on each new file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbmplay {

class Playlist {
  public:
    // files: how many (at least 1); song and start: 0-based, for every file as it comes;
    // shuffle: the files in an order drawn from seed instead of the order given.
    Playlist(size_t files, int song, int start, bool shuffle, uint32_t seed);

    size_t file() const { return order_[position_]; } // index into the files given
    size_t position() const { return position_; }     // 0-based place in the order played
    size_t size() const { return order_.size(); }
    int song() const { return song_; }   // 0-based
    int start() const { return start_; } // the order the song starts at, 0-based

    // The next file with the options' song and start; false at the last (nothing changes).
    bool NextFile();
    // The previous file, or the same one again at the first, with the options' song and start.
    void PreviousFile();
    // The next or previous song of the file (of songCount), from its first order; false when
    // there is none (nothing changes).
    bool NextSong(int songCount);
    bool PreviousSong();

  private:
    std::vector<size_t> order_;
    size_t position_ = 0;
    int firstSong_;
    int firstStart_;
    int song_;
    int start_;
};

} // namespace dbmplay
