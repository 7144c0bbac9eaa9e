// Scenario (d): the C library through its API. The module is loaded from memory and again
// through read callbacks (same result), then a script of calls from the input runs on one
// player, with every answer checked against what the API promises: render counts, positions
// and row starts inside the song, refusals that change nothing, seeks whose frames equal
// those of an uninterrupted reference render with the same settings.
#include "fuzz/fuzz_scenarios.h"
#include "fuzz/library_input.h"
#include "fuzz/player_input.h"

#include "lib/dbmod.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace dbmfuzz {

namespace {

constexpr int16_t kCanary = 0x5A5A;
constexpr size_t kGuardSamples = 16;
// Request sizes: empty, tiny, odd, a block, just around a block, several blocks.
constexpr uint32_t kRenderSizes[] = {0, 1, 7, 100, 441, 1000, 4095, 4096, 4097, 9000};
// Frames a reference render compares after a seek, at most.
constexpr uint32_t kCompareFrames = 5000;
// Songs whose lengths one input asks for, at most (each costs a pass of the sequencer).
constexpr int kMaxSongsMeasured = 4;

struct ModuleDeleter {
    void operator()(dbmod_module *module) const { dbmod_module_free(module); }
};
struct PlayerDeleter {
    void operator()(dbmod_player *player) const { dbmod_player_free(player); }
};
using ModuleHandle = std::unique_ptr<dbmod_module, ModuleDeleter>;
using PlayerHandle = std::unique_ptr<dbmod_player, PlayerDeleter>;

// The read callback's source: the bytes, how many it hands out per call, and where it fails.
struct CallbackSource {
    const uint8_t *data;
    size_t size;
    size_t offset = 0;
    size_t chunk = 1;
    size_t failAt = SIZE_MAX; // the first read at or past this offset fails
    bool failed = false;      // a read has failed

    static size_t Read(void *user, void *buffer, size_t size) {
        auto *self = static_cast<CallbackSource *>(user);
        if (self->offset >= self->failAt) {
            self->failed = true;
            return static_cast<size_t>(-1);
        }
        const size_t n = std::min({size, self->chunk, self->size - self->offset});
        if (n > 0) std::memcpy(buffer, self->data + self->offset, n);
        self->offset += n;
        return n;
    }
};

std::string Describe(const dbmod_module *module) {
    dbmod_module_info info{};
    if (dbmod_get_module_info(module, &info) != 0) return "no info";
    std::string text = dbmod_module_name(module);
    const int fields[] = {info.version,
                          info.revision,
                          info.has_name,
                          info.tracks,
                          info.songs,
                          info.patterns,
                          info.instruments,
                          info.samples,
                          info.volume_envelopes,
                          info.panning_envelopes,
                          info.echo_delay,
                          info.echo_feedback,
                          info.echo_mix,
                          info.echo_cross};
    for (int field : fields) {
        text += ' ';
        text += std::to_string(field);
    }
    for (int song = 0; song < info.songs; ++song) {
        text += ' ';
        text += std::to_string(dbmod_order_count(module, song));
    }
    return text;
}

// What the scenario knows of the player's settings, to give a reference player the same. The
// values start as the header documents the defaults (used for bounding the work only); a
// reference player is given those that were set (the bits of changed).
enum SettingBit : unsigned { SetMode = 1, SetPasses = 2, SetFade = 4, SetTail = 8, SetLength = 16 };
struct Settings {
    int song = 0;
    int amplification = 0;
    int mode = DBMOD_PLAY_ONCE;
    int passes = 1;
    int32_t fade = 3000;
    int32_t tail = 10000;
    int64_t length = -1;
    unsigned changed = 0;
    std::vector<uint8_t> muted;
};

class LibraryRun {
  public:
    LibraryRun(const dbmod_module *module, uint32_t rate, const uint8_t *script, size_t calls)
        : module_(module), rate_(rate), script_(script), calls_(calls),
          tracks_(dbmod_track_count(module)), songs_(dbmod_song_count(module)) {
        // The plugin scenario's bound: 16 s of 44.1 kHz audio over all tracks, in frames.
        budget_ = static_cast<int64_t>(kPluginScenarioChannelFrames) / std::max(tracks_, 1);
    }

    std::string Run() {
        if (tracks_ < 2 || tracks_ > 254 || tracks_ % 2 != 0) return "track count";
        if (songs_ < 1 || songs_ > 255) return "song count";
        int error = 1;
        player_.reset(dbmod_player_create(module_, rate_, &error));
        if (!player_ || error != 0) return "player_create: " + std::to_string(error);
        settings_.amplification = dbmod_get_amplification(player_.get());
        if (settings_.amplification != dbmod_default_amplification(tracks_))
            return "a new player's amplification is not the default";
        settings_.muted.assign(static_cast<size_t>(tracks_), 0);
        std::string fault = CheckPosition("create");
        for (size_t call = 0; fault.empty() && call < calls_ && budget_ > 0; ++call) {
            const uint8_t *c = script_ + call * kLibraryCallSize;
            fault = Apply(static_cast<uint8_t>(c[0] % LibraryOpCount), c[1], c[2], c[3]);
            if (fault.empty()) fault = CheckPosition("after");
            if (!fault.empty()) {
                std::string where = "call " + std::to_string(call);
                where += " (op " + std::to_string(c[0] % LibraryOpCount) + "): ";
                fault.insert(0, where);
            }
        }
        return fault;
    }

  private:
    dbmod_player *P() const { return player_.get(); }

    // Forgets what is known of the render's end: a setting changed it.
    void RenderChanged() {
        end_ = -1;
        ended_ = false;
    }

    // Nothing ends the render: no length is set, and the song plays for ever or without the
    // song-end rules.
    bool Endless() const { return settings_.length < 0 && settings_.mode != DBMOD_PLAY_ONCE; }

    // A setting changed the render: the player stays at its frame, or at the new render's end
    // when that comes before it (nothing is left to render there).
    std::string SettingChanged() {
        RenderChanged();
        dbmod_position position{};
        if (dbmod_get_position(P(), &position) != 0) return "get_position";
        if (position.frame == frame_) return "";
        if (position.frame > frame_) return "a setting moved the player on";
        frame_ = position.frame;
        int16_t scratch[2];
        if (dbmod_render_s16(P(), scratch, 1) != 0)
            return "a setting moved the player back to a frame that is not the end";
        end_ = frame_;
        ended_ = true;
        return "";
    }

    std::string Apply(uint8_t op, uint8_t a, uint8_t b, uint8_t c) {
        switch (op) {
        case OpRender:
            return Render(kRenderSizes[a % (sizeof kRenderSizes / sizeof kRenderSizes[0])]);
        case OpSelectSong: {
            const int song = a % (songs_ + 1);
            if (song == songs_) return Refused(dbmod_select_song(P(), song), "select_song");
            if (dbmod_select_song(P(), song) != 0) return "select_song refused a song";
            settings_.song = song;
            frame_ = 0;
            fromOrigin_ = true;
            RenderChanged();
            return "";
        }
        case OpSeekFrame:
            return SeekTo(SeekTarget(a, b, c), false);
        case OpExactSeek:
            return SeekTo(SeekTarget(a, b, c), true);
        case OpSeekOrder:
            return SeekOrder(a, b);
        case OpMute: {
            const int track = a % (tracks_ + 2) - 1;
            if (track < 0 || track >= tracks_)
                return Refused(dbmod_mute_track(P(), track, b & 1), "mute_track");
            if (dbmod_mute_track(P(), track, b & 1) != 0) return "mute_track refused";
            if (dbmod_track_muted(P(), track) != (b & 1)) return "track_muted";
            settings_.muted[static_cast<size_t>(track)] = b & 1;
            return SettingChanged();
        }
        case OpAmplification: {
            const int db = a < 128 ? a : a - 256; // the byte as a signed one
            if (db < DBMOD_MIN_AMPLIFICATION || db > DBMOD_MAX_AMPLIFICATION)
                return Refused(dbmod_set_amplification(P(), db), "set_amplification");
            if (dbmod_set_amplification(P(), db) != 0) return "set_amplification refused";
            if (dbmod_get_amplification(P()) != db) return "get_amplification";
            settings_.amplification = db;
            return SettingChanged();
        }
        case OpPlayMode:
            return Setting(a % 4, a % 4 == 3, dbmod_set_play_mode, settings_.mode, SetMode,
                           "set_play_mode");
        case OpPasses:
            return Setting(a % 4, a % 4 == 0, dbmod_set_passes, settings_.passes, SetPasses,
                           "set_passes");
        case OpFade:
            return Setting(b == 255 ? -1 : a * 20, b == 255, dbmod_set_fade_ms, settings_.fade,
                           SetFade, "set_fade_ms");
        case OpTail:
            return Setting(b == 255 ? -1 : a * 20, b == 255, dbmod_set_tail_ms, settings_.tail,
                           SetTail, "set_tail_ms");
        case OpLength: {
            const int64_t length = a == 0 ? -1 : a == 255 ? -2 : int64_t{a} * b * 16;
            return Setting(length, a == 255, dbmod_set_length, settings_.length, SetLength,
                           "set_length");
        }
        case OpRowStarts:
            return RowStarts(a % 8);
        case OpCells:
            return Cells(a, b, c);
        case OpMetering:
            return Metering(a & 1);
        case OpScan:
            return Scan();
        case OpSongLengths:
            return SongLengths();
        default:
            return "";
        }
    }

    // A refusal must be DBMOD_ERROR_ARGUMENT and leave the position where it was.
    std::string Refused(int result, const char *what) {
        if (result != DBMOD_ERROR_ARGUMENT)
            return std::string(what) + " did not refuse: " + std::to_string(result);
        return "";
    }

    template <typename T, typename Stored>
    std::string Setting(T value, bool refused, int (*set)(dbmod_player *, T), Stored &stored,
                        unsigned bit, const char *what) {
        if (refused) return Refused(set(P(), value), what);
        if (set(P(), value) != 0) return std::string(what) + " refused " + std::to_string(value);
        stored = static_cast<Stored>(value);
        settings_.changed |= bit;
        return SettingChanged();
    }

    // The frame a seek call aims at: a = kind, b and c an offset.
    int64_t SeekTarget(uint8_t a, uint8_t b, uint8_t c) const {
        const int64_t offset = int64_t{b} << 8 | c;
        switch (a % 8) {
        case 0:
            return 0;
        case 1:
            return std::max<int64_t>(0, frame_ - offset); // back from here
        case 2:
            return frame_ + offset % 4096; // a little ahead
        case 3:
            return end_ >= 0 ? end_ : offset; // the end, when known
        case 4:
            return end_ >= 0 ? end_ + 1 + offset % 3 : offset; // just past it
        case 5:
            return rowFrames_.empty() ? offset : rowFrames_[offset % rowFrames_.size()];
        case 6:
            return -1 - offset;
        default:
            return offset * 7;
        }
    }

    std::string SeekTo(int64_t target, bool compare) {
        if (target < 0)
            return Refused(dbmod_seek_frame(P(), target), "seek_frame to a negative frame");
        // The player may have to render its way there: charged in full.
        if (target > budget_) return "";
        budget_ -= target;
        const int result = dbmod_seek_frame(P(), target);
        const bool pastKnownEnd = !Endless() && end_ >= 0 && target > end_;
        if (pastKnownEnd) {
            if (result != DBMOD_ERROR_PAST_END)
                return "seek past the end at " + std::to_string(end_) + " gave " +
                       std::to_string(result);
            return "";
        }
        if (result == DBMOD_ERROR_PAST_END) {
            if (Endless()) return "seek past the end of an endless render";
            if (end_ >= 0 && target <= end_) return "seek before the end refused as past it";
            return ""; // the end lies before target: nothing changed
        }
        if (result != 0) return "seek_frame gave " + std::to_string(result);
        frame_ = target;
        ended_ = false;
        if (!compare || !fromOrigin_) return "";
        return CompareWithReference();
    }

    // Renders what follows the seek and the same frames of a fresh player with the same
    // settings rendered from its first frame without interruption.
    std::string CompareWithReference() {
        const int64_t start = frame_;
        const uint32_t frames = kCompareFrames;
        if (start + frames > budget_) return "";
        budget_ -= start + frames;
        std::vector<int16_t> seeked(2 * static_cast<size_t>(frames));
        const size_t got = dbmod_render_s16(P(), seeked.data(), frames);
        frame_ += static_cast<int64_t>(got);
        if (got < frames) {
            end_ = frame_;
            ended_ = true;
        }
        int error = 1;
        PlayerHandle reference(dbmod_player_create(module_, rate_, &error));
        if (!reference) return "reference player_create: " + std::to_string(error);
        dbmod_player *r = reference.get();
        const unsigned changed = settings_.changed;
        if (dbmod_select_song(r, settings_.song) != 0 ||
            dbmod_set_amplification(r, settings_.amplification) != 0 ||
            ((changed & SetMode) != 0 && dbmod_set_play_mode(r, settings_.mode) != 0) ||
            ((changed & SetPasses) != 0 && dbmod_set_passes(r, settings_.passes) != 0) ||
            ((changed & SetFade) != 0 && dbmod_set_fade_ms(r, settings_.fade) != 0) ||
            ((changed & SetTail) != 0 && dbmod_set_tail_ms(r, settings_.tail) != 0) ||
            ((changed & SetLength) != 0 && dbmod_set_length(r, settings_.length) != 0))
            return "a reference player refused the settings";
        for (int t = 0; t < tracks_; ++t)
            if (dbmod_mute_track(reference.get(), t, settings_.muted[static_cast<size_t>(t)]) != 0)
                return "a reference player refused a mute";
        std::vector<int16_t> block(2 * DBMOD_BLOCK_FRAMES);
        std::vector<int16_t> expected;
        expected.reserve(seeked.size());
        int64_t at = 0;
        while (at < start + static_cast<int64_t>(got)) {
            const size_t n = dbmod_render_s16(reference.get(), block.data(), DBMOD_BLOCK_FRAMES);
            if (n == 0) break;
            for (size_t i = 0; i < n; ++i, ++at)
                if (at >= start && at < start + static_cast<int64_t>(got))
                    expected.insert(expected.end(), {block[2 * i], block[2 * i + 1]});
        }
        if (expected.size() != 2 * got)
            return "the reference render ends at " + std::to_string(at) + ", the seek rendered " +
                   std::to_string(got) + " frames from " + std::to_string(start);
        for (size_t i = 0; i < expected.size(); ++i)
            if (expected[i] != seeked[i])
                return "after a seek to " + std::to_string(start) + ", frame " +
                       std::to_string(start + static_cast<int64_t>(i / 2)) +
                       " differs from the reference render";
        return "";
    }

    std::string SeekOrder(uint8_t a, uint8_t b) {
        const int song = settings_.song;
        const int orders = dbmod_order_count(module_, song);
        const int order = a % (orders + 1);
        const int pattern = order < orders ? dbmod_order_pattern(module_, song, order) : -1;
        const int rows = pattern >= 0 ? dbmod_pattern_rows(module_, pattern) : 0;
        const int row = rows > 0 ? b % (rows + 1) : b;
        if (order == orders || row == rows)
            return Refused(dbmod_seek_order(P(), order, row), "seek_order");
        // Reaching a row may take the whole song's sequencing: bounded by the song's length.
        const int64_t songFrames = SongFrames(song);
        if (songFrames < 0) return "song_frames";
        if (songFrames > budget_) return "";
        budget_ -= songFrames;
        const int result = dbmod_seek_order(P(), order, row);
        // A render cut short by a length set may end before the row starts.
        if (result == DBMOD_ERROR_PAST_END && settings_.length >= 0) return "";
        if (result != 0) return "seek_order refused a row of the song: " + std::to_string(result);
        dbmod_position position{};
        if (dbmod_get_position(P(), &position) != 0) return "get_position";
        const bool atEnd = settings_.length >= 0 && position.frame == settings_.length;
        if (!atEnd && (position.order != order || position.row != row || position.tick != 0 ||
                       position.in_song != 1))
            return "seek_order to " + std::to_string(order) + ":" + std::to_string(row) +
                   " is at " + std::to_string(position.order) + ":" + std::to_string(position.row);
        // The render may now start at that row: its numbering is not the song's any more.
        frame_ = position.frame;
        fromOrigin_ = false;
        RenderChanged();
        return "";
    }

    std::string Render(uint32_t frames) {
        const int64_t before = frame_;
        out_.assign(2 * static_cast<size_t>(frames) + kGuardSamples, kCanary);
        const size_t got = dbmod_render_s16(P(), out_.data(), frames);
        budget_ -= std::max<int64_t>(1, static_cast<int64_t>(got));
        if (got > frames)
            return "rendered " + std::to_string(got) + " of " + std::to_string(frames);
        if (ended_ && got != 0) return "rendered after the end";
        for (size_t i = 2 * got; i < out_.size(); ++i)
            if (out_[i] != kCanary) return "wrote past the frames rendered";
        frame_ += static_cast<int64_t>(got);
        if (frames > 0 && got < frames) {
            if (Endless()) return "an endless render ended";
            if (end_ >= 0 && end_ != frame_)
                return "the render ends at " + std::to_string(frame_) + ", the scan said " +
                       std::to_string(end_);
            end_ = frame_;
            ended_ = true;
        }
        return CheckRowStarts(before, static_cast<int64_t>(got));
    }

    std::string CheckRow(int order, int pattern, int row, const char *what) const {
        const int orders = dbmod_order_count(module_, settings_.song);
        if (order < 0 || order >= orders ||
            pattern != dbmod_order_pattern(module_, settings_.song, order) || row < 0 ||
            row >= dbmod_pattern_rows(module_, pattern))
            return std::string(what) + " names no row of the song: " + std::to_string(order) + "/" +
                   std::to_string(pattern) + "/" + std::to_string(row);
        return "";
    }

    std::string CheckRowStarts(int64_t from, int64_t frames) {
        const int count = dbmod_row_starts(P(), nullptr, 0);
        if (count < 0) return "row_starts gave " + std::to_string(count);
        if (frames == 0 && count != 0) return "row starts in an empty render";
        std::vector<dbmod_row_start> rows(static_cast<size_t>(count));
        if (count > 0 && dbmod_row_starts(P(), rows.data(), count) != count)
            return "row_starts count changed";
        int64_t last = from;
        for (const dbmod_row_start &start : rows) {
            if (start.frame < last || start.frame >= from + frames)
                return "row start at " + std::to_string(start.frame) + " outside " +
                       std::to_string(from) + "+" + std::to_string(frames);
            last = start.frame;
            std::string fault = CheckRow(start.order, start.pattern, start.row, "row start");
            if (!fault.empty()) return fault;
            if (start.speed < 1 || start.speed > 31 || start.tempo < 32 || start.tempo > 255)
                return "row start speed or tempo";
            if (rowFrames_.size() < 64) rowFrames_.push_back(start.frame);
        }
        return "";
    }

    std::string RowStarts(int capacity) {
        const int count = dbmod_row_starts(P(), nullptr, 0);
        std::vector<dbmod_row_start> rows(static_cast<size_t>(capacity) + 1);
        rows[static_cast<size_t>(capacity)].frame = -77;
        if (dbmod_row_starts(P(), rows.data(), capacity) != count) return "row_starts count";
        if (rows[static_cast<size_t>(capacity)].frame != -77) return "row_starts past its capacity";
        if (dbmod_row_starts(P(), nullptr, 1) != DBMOD_ERROR_ARGUMENT ||
            dbmod_row_starts(P(), rows.data(), -1) != DBMOD_ERROR_ARGUMENT)
            return "row_starts did not refuse";
        return "";
    }

    std::string Cells(uint8_t a, uint8_t b, uint8_t c) {
        dbmod_module_info info{};
        if (dbmod_get_module_info(module_, &info) != 0) return "get_module_info";
        const int pattern = a % (info.patterns + 1);
        const int rows = pattern < info.patterns ? dbmod_pattern_rows(module_, pattern) : 0;
        const int row = b % (std::min(rows, 255) + 1);
        const int track = c % (tracks_ + 1);
        dbmod_cell cell{};
        const int result = dbmod_get_cell(module_, pattern, row, track, &cell);
        if (pattern == info.patterns || row >= rows || track == tracks_)
            return Refused(result, "get_cell");
        if (result != 0) return "get_cell refused a cell";
        char text[DBMOD_CELL_TEXT + 4];
        std::memset(text, 0x7F, sizeof text);
        const int length = dbmod_format_cell(&cell, text, DBMOD_CELL_TEXT);
        if (length < 0 || length >= DBMOD_CELL_TEXT ||
            std::strlen(text) != static_cast<size_t>(length))
            return "format_cell length";
        if (text[DBMOD_CELL_TEXT] != 0x7F) return "format_cell wrote past its size";
        if (dbmod_format_cell(&cell, text, DBMOD_CELL_TEXT - 1) != DBMOD_ERROR_ARGUMENT)
            return "format_cell did not refuse a short buffer";
        return "";
    }

    std::string Metering(int on) {
        if (dbmod_set_metering(P(), on) != 0) return "set_metering";
        metering_ = on != 0;
        for (int t = 0; t < tracks_; ++t) {
            const int peak = dbmod_track_peak(P(), t);
            if (peak < 0) return "track_peak " + std::to_string(peak);
            if (peak != 0 && !metering_) return "a peak while not metered";
        }
        return Refused(dbmod_track_peak(P(), tracks_), "track_peak");
    }

    std::string Scan() {
        if (Endless()) return Refused(static_cast<int>(dbmod_scan(P())), "scan");
        // Affordable only when the longest render the settings allow fits the budget.
        int64_t longest = settings_.length;
        if (longest < 0 && settings_.mode == DBMOD_PLAY_ONCE) {
            const int64_t song = SongFrames(settings_.song);
            if (song < 0) return "song_frames";
            longest = song * settings_.passes +
                      (int64_t{std::max(settings_.fade, settings_.tail)} * rate_ + 999) / 1000 +
                      DBMOD_BLOCK_FRAMES;
        }
        if (longest < 0 || longest > budget_) return "";
        budget_ -= longest;
        const int64_t length = dbmod_scan(P());
        if (length < 0) return "scan gave " + std::to_string(length);
        if (settings_.length >= 0 && length != settings_.length)
            return "scan ignores the length set";
        if (end_ >= 0 && length != end_) return "scan and render disagree on the end";
        end_ = length;
        return "";
    }

    // Song lengths cost a pass of the sequencer each (up to the four-hour limit): every song's
    // is asked once, checked against dbmod_song_frames, and kept.
    std::string SongLengths() {
        if (lengthsChecked_) return "";
        lengthsChecked_ = true;
        for (int song = 0; song < std::min(songs_, kMaxSongsMeasured); ++song) {
            int64_t frames = -1;
            int end = -1;
            if (dbmod_song_length(module_, song, rate_, &frames, &end) != 0) return "song_length";
            if (frames < 0 || end < DBMOD_SONG_STOPS || end > DBMOD_SONG_ENDLESS)
                return "song_length values";
            if (SongFrames(song) != frames) return "song_frames and song_length disagree";
        }
        if (dbmod_song_frames(module_, songs_, rate_) != DBMOD_ERROR_ARGUMENT ||
            dbmod_song_frames(module_, 0, DBMOD_MIN_RATE - 1) != DBMOD_ERROR_ARGUMENT)
            return "song_frames did not refuse";
        return "";
    }

    // dbmod_song_frames of song, asked once.
    int64_t SongFrames(int song) {
        const auto index = static_cast<size_t>(song);
        if (songFrames_.size() < static_cast<size_t>(songs_)) songFrames_.assign(songs_, -2);
        if (songFrames_[index] == -2) songFrames_[index] = dbmod_song_frames(module_, song, rate_);
        return songFrames_[index];
    }

    // The position after every call: the frame the scenario counts, a row of the song, or -1
    // in all three once the song has ended (a fade-out may still play rows).
    std::string CheckPosition(const char *when) const {
        dbmod_position position{};
        if (dbmod_get_position(P(), &position) != 0) return std::string(when) + ": get_position";
        if (position.song != settings_.song) return "position song";
        if (position.frame != frame_)
            return "position frame " + std::to_string(position.frame) + ", expected " +
                   std::to_string(frame_);
        if (position.in_song != 0 && position.in_song != 1) return "position in_song";
        if (position.in_song == 0 && position.order == -1) {
            if (position.pattern != -1 || position.row != -1) return "a row outside the song";
        } else {
            std::string fault =
                CheckRow(position.order, position.pattern, position.row, "position");
            if (!fault.empty()) return fault;
            if (position.speed < 1 || position.speed > 31 || position.tick < 0 ||
                position.tick >= position.speed || position.tempo < 32 || position.tempo > 255)
                return "position tick, speed or tempo";
        }
        if (position.song_frame < -1) return "position song_frame";
        return "";
    }

    const dbmod_module *module_;
    uint32_t rate_;
    const uint8_t *script_;
    size_t calls_;
    int tracks_;
    int songs_;
    int64_t budget_ = 0; // frames this input may still cost
    PlayerHandle player_;
    Settings settings_;
    int64_t frame_ = 0;      // the next frame's number as the scenario counts it
    int64_t end_ = -1;       // the render's end when known, else -1
    bool ended_ = false;     // the last render reached the end
    bool fromOrigin_ = true; // the render starts at the song's first row (no seek_order)
    bool metering_ = false;
    bool lengthsChecked_ = false; // SongLengths has run
    std::vector<int64_t> rowFrames_;
    std::vector<int64_t> songFrames_; // dbmod_song_frames of each song, -2 not asked yet
    std::vector<int16_t> out_;
};

// Loads the module part from memory, then through callbacks; both must agree.
std::string LoadTwice(const uint8_t *data, size_t size, uint8_t flags, ModuleHandle &module) {
    dbmod_load_report report{};
    module.reset(dbmod_load_memory_report(data, size, &report));
    int error = 1;
    ModuleHandle plain(dbmod_load_memory(data, size, &error));
    if (error != report.error || (plain == nullptr) != (module == nullptr))
        return "load_memory and its report variant disagree";
    if ((module == nullptr) != (report.error != 0)) return "load result and code disagree";
    if (report.error < DBMOD_ERROR_DAMAGED || report.error > 0) return "load code out of range";
    if (std::strlen(dbmod_error_string(report.error)) == 0) return "no words for a load code";
    if (std::memchr(report.message, 0, sizeof report.message) == nullptr)
        return "report message not terminated";

    CallbackSource source{data, size};
    source.chunk = (flags & LibraryByteReads) != 0 ? 1 : 4096;
    dbmod_load_report again{};
    ModuleHandle second(dbmod_load_callbacks_report(&CallbackSource::Read, &source, &again));
    if (again.error != report.error) return "load_callbacks gives another code";
    if (module != nullptr && Describe(module.get()) != Describe(second.get()))
        return "load_callbacks gives another module";

    if ((flags & LibraryFailingReads) != 0 && size > 0) {
        CallbackSource failing{data, size};
        failing.chunk = 64;
        failing.failAt = size / 2;
        int code = 1;
        ModuleHandle third(dbmod_load_callbacks(&CallbackSource::Read, &failing, &code));
        if (failing.failed && (third != nullptr || code != DBMOD_ERROR_READ))
            return "a read error half-way gave " + std::to_string(code);
        if (!failing.failed && code != report.error) return "a load that stopped early differs";
    }
    return "";
}

} // namespace

std::string RunLibraryScenario(const uint8_t *data, size_t size) {
    const uint8_t flags = size > LibFlags ? data[LibFlags] : 0;
    const size_t calls = size > LibScriptCalls ? data[LibScriptCalls] : 0;
    // The script, with missing bytes read as 0, then the module part.
    std::vector<uint8_t> script(calls * kLibraryCallSize, 0);
    const size_t scriptEnd = std::min(size, LibHeaderSize + script.size());
    if (scriptEnd > LibHeaderSize)
        std::copy(data + LibHeaderSize, data + scriptEnd, script.begin());
    const uint8_t *rest = data + scriptEnd;
    const size_t restSize = size - scriptEnd;
    dbmtest::Bytes file;
    if ((flags & LibraryRawFile) != 0)
        file.assign(rest, rest + restSize);
    else
        file = dbmtest::BuildModule(PlayerModuleSpec(rest, restSize));

    ModuleHandle module;
    // An empty file is no bytes at a valid address (a null pointer is refused as one).
    static const uint8_t kNoBytes = 0;
    const uint8_t *bytes = file.empty() ? &kNoBytes : file.data();
    std::string fault = LoadTwice(bytes, file.size(), flags, module);
    if (fault.empty() && module != nullptr) {
        const uint32_t rate = kPlayerMixFrequencies[(flags >> 4) & 7];
        LibraryRun run(module.get(), rate, script.data(), calls);
        fault = run.Run();
    }
    return fault.empty() ? fault : "library: " + fault;
}

} // namespace dbmfuzz
