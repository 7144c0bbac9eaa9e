// Player snapshots: a player restored from a snapshot, into itself or into another player of
// the same module, renders exactly what the saved player rendered from the saved point on, on
// every vector path and through the node chains; the destination keeps its own settings.
#include "nodes/voice_mix.h"
#include "player_fixture.h"
#include "tests/support/golden_modules.h"

#include <functional>
#include <string>

namespace playertest {
namespace {

using dbmtest::NoteAt;

struct SnapshotRelease {
    void operator()(PlayerSnapshot *snapshot) const { FreePlayerSnapshot(snapshot); }
};
using SnapshotPtr = std::unique_ptr<PlayerSnapshot, SnapshotRelease>;

// 4 tracks, echoes on tracks 0 and 1, and a song that never ends: a pattern loop, echo
// switches of every kind and echo value changes, a looping volume envelope, a break and a
// jump back to order 1.
ModuleSpec LoopingEchoModule() {
    ModuleSpec desc;
    desc.version = 3;
    desc.trackCount = 4;
    desc.samples = {RampSample(3000, 10), DcSample(6000, 64)};
    desc.instruments = {LoopedInstrument(1, 3000, 30000), LoopedInstrument(2, 64, 22050, 48, 60)};
    desc.instruments[1].flags = 2; // ping-pong
    EnvelopeSpec envelope;
    envelope.instrument = 1;
    envelope.flags = 1 | 4;
    envelope.lastPoint = 2;
    envelope.loopStart = 0;
    envelope.loopEnd = 2;
    envelope.points[0] = {0, 64};
    envelope.points[1] = {8, 16};
    envelope.points[2] = {16, 64};
    desc.volumeEnvelopes = dbmtest::EnvelopeChunkSpec{{envelope}, {}};
    desc.dspe = dbmtest::DspeSpec{{0, 0, 1, 1}, {}, 40, 160, 100, 60};
    PatternSpec first = Pattern(
        16, {NoteAt(0, 0, 4, 0, 1, 15, 3), NoteAt(0, 1, 3, 5, 2), NoteAt(0, 2, 5, 2, 1, 31, 0x20),
             NoteAt(0, 3, 4, 7, 2), NoteAt(4, 0, 0, 0, 0, 32, 0x30),
             NoteAt(8, 3, 0, 0, 0, 14, 0x60), NoteAt(9, 1, 5, 0, 1, 4, 0x46),
             NoteAt(11, 3, 0, 0, 0, 14, 0x62), NoteAt(15, 1, 0, 0, 0, 31, 0x01)});
    PatternSpec second =
        Pattern(16, {NoteAt(0, 0, 3, 9, 2, 33, 200), NoteAt(0, 3, 5, 3, 1, 10, 0x0F),
                     NoteAt(6, 2, 0, 0, 0, 31, 0x10), NoteAt(10, 1, 4, 4, 2, 3, 0x20),
                     NoteAt(12, 2, 0, 0, 0, 31, 0x21), NoteAt(15, 0, 0, 0, 0, 13, 0)});
    PatternSpec third = Pattern(8, {NoteAt(0, 1, 6, 0, 1, 35, 255), NoteAt(3, 0, 4, 0, 1, 34, 30),
                                    NoteAt(5, 3, 0, 0, 0, 31, 0x11), NoteAt(7, 2, 0, 0, 0, 11, 1)});
    desc.patterns = {first, second, third};
    desc.songs = {SongSpec{"loops", {0, 1, 2}, {}}};
    return desc;
}

// A module to snapshot: the golden renderings and the looping one.
struct SnapshotCase {
    std::string name;
    ModuleSpec desc;
    uint32_t song;
};

std::vector<SnapshotCase> Cases() {
    std::vector<SnapshotCase> cases;
    for (const dbmtest::GoldenCase &golden : dbmtest::GoldenCases())
        cases.push_back({golden.name, golden.desc, golden.song});
    cases.push_back({"looping echoes", LoopingEchoModule(), 0});
    return cases;
}

// What a player renders: its frames and its position reports.
struct Rendered {
    std::vector<int16_t> frames;
    std::vector<PositionReport> reports;
};

// The reports as numbers, six for each.
std::vector<int32_t> Numbers(const std::vector<PositionReport> &reports) {
    std::vector<int32_t> numbers;
    for (const PositionReport &r : reports)
        numbers.insert(numbers.end(), {r.order, r.pattern, r.row, r.frameOffset, r.tempo, r.speed});
    return numbers;
}

// Empty when both renders are the same, else where they first differ.
std::string Difference(const Rendered &got, const Rendered &expected) {
    if (got.frames.size() != expected.frames.size()) {
        return std::to_string(got.frames.size() / 2) + " frames instead of " +
               std::to_string(expected.frames.size() / 2);
    }
    for (size_t i = 0; i < got.frames.size(); ++i) {
        if (got.frames[i] != expected.frames[i]) return "frame " + std::to_string(i / 2);
    }
    if (Numbers(got.reports) != Numbers(expected.reports)) return "the reports";
    return "";
}

// A player of the harness's kind whose reports go to its own list.
struct Playing {
    PlayerPtr player;
    std::vector<PositionReport> reports;
    Playing(const Module *module, uint32_t song, int32_t vectorPath, int32_t forceChained,
            uint32_t frequency = 44100)
        : player(CreatePlayer(module, frequency, 4096)) {
        if (player == nullptr) return;
        SetPositionCallback(player.get(), CollectReport, reinterpret_cast<uintptr_t>(&reports));
        SetAmplification(player.get(), 16);
        SetVectorPath(player.get(), vectorPath);
        player->forceChained = forceChained;
        if (song != 0) SetPosition(player.get(), song, 0, 0);
    }
    // Renders frames in requests of chunk frames (fewer at the end), asking again for what a
    // stopped player leaves out.
    Rendered Render(uint32_t frames, uint32_t chunk) {
        reports.clear();
        Rendered out;
        std::vector<int16_t> block(size_t(chunk) * 2);
        uint32_t done = 0;
        while (done < frames) {
            const uint32_t ask = frames - done < chunk ? frames - done : chunk;
            const uint32_t got = RenderFrames(player.get(), ask, block.data());
            out.frames.insert(out.frames.end(), block.begin(), block.begin() + ptrdiff_t(got) * 2);
            done += got;
        }
        out.reports = reports;
        return out;
    }
};

constexpr uint32_t Continuation = 44100 * 2; // frames rendered after the saved point
constexpr uint32_t SavedPoints[] = {0, 20000, 150001};

// Every case at every saved point: the reference is the saved player going on; the same
// player restored, and another player of the module restored after playing elsewhere, must
// render the same frames and reports.
void CheckRestores(int32_t vectorPath, int32_t forceChained) {
    for (const SnapshotCase &c : Cases()) {
        ModulePtr module = Load(c.desc);
        ASSERT_NE(module, nullptr) << c.name;
        for (uint32_t point : SavedPoints) {
            const std::string where = c.name + " at frame " + std::to_string(point) + " path " +
                                      std::to_string(vectorPath) + " chained " +
                                      std::to_string(forceChained);
            Playing saved(module.get(), c.song, vectorPath, forceChained);
            ASSERT_NE(saved.player, nullptr);
            saved.Render(point, 4096);
            SnapshotPtr snapshot(SavePlayerState(saved.player.get()));
            ASSERT_NE(snapshot, nullptr) << where;
            const Rendered reference = saved.Render(Continuation, 1000);

            ASSERT_EQ(RestorePlayerState(saved.player.get(), snapshot.get()), 1) << where;
            const Rendered again = saved.Render(Continuation, 1000);
            EXPECT_EQ(Difference(again, reference), "") << where << ": the same player";

            Playing other(module.get(), 0, vectorPath, forceChained);
            other.Render(7000 + point / 3, 4096);
            ASSERT_EQ(RestorePlayerState(other.player.get(), snapshot.get()), 1) << where;
            const Rendered elsewhere = other.Render(Continuation, 1000);
            EXPECT_EQ(Difference(elsewhere, reference), "") << where << ": another player";
        }
    }
}

TEST(PlayerSnapshot, ARestoredPlayerRendersWhatTheSavedOneRendered) {
    for (int32_t path = VectorPathBaseline; path <= BestVectorPath(); ++path)
        CheckRestores(path, 0);
}

TEST(PlayerSnapshot, ARestoredPlayerRendersWhatTheSavedOneRenderedThroughTheChains) {
    CheckRestores(BestVectorPath(), 1);
}

// The looping module played for some frames and its state saved then.
struct Saved {
    ModulePtr module;
    std::unique_ptr<Playing> playing;
    SnapshotPtr snapshot;
    explicit Saved(uint32_t frames) : module(Load(LoopingEchoModule())) {
        if (module == nullptr) return;
        playing = std::make_unique<Playing>(module.get(), 0, BestVectorPath(), 0);
        playing->Render(frames, 4096);
        snapshot.reset(SavePlayerState(playing->player.get()));
    }
    bool ok() const { return snapshot != nullptr; }
};

TEST(PlayerSnapshot, OneSnapshotRestoresAgainAndAgain) {
    Saved saved(60000);
    ASSERT_TRUE(saved.ok());
    const Rendered reference = saved.playing->Render(30000, 4096);
    for (int k = 0; k < 3; ++k) {
        saved.playing->Render(uint32_t(5000 * k), 4096);
        ASSERT_EQ(RestorePlayerState(saved.playing->player.get(), saved.snapshot.get()), 1);
        EXPECT_EQ(Difference(saved.playing->Render(30000, 4096), reference), "") << k;
    }
}

TEST(PlayerSnapshot, TheDestinationKeepsItsOwnSettings) {
    Saved saved(50000);
    ASSERT_TRUE(saved.ok());
    const Module *module = saved.module.get();
    const PlayerSnapshot *snapshot = saved.snapshot.get();

    // Settings that change no channel's course: what the twin renders, set so from the start,
    // is what the destination must render after the restore.
    auto configure = [](Player *player) {
        MuteChannel(player, 1, 1);
        SetAmplification(player, -3);
        SetPeakMetering(player, 1);
        SetWrapStops(player, 1);
        SetVectorPath(player, VectorPathBaseline);
        player->forceChained = 1;
    };
    Playing twin(module, 0, BestVectorPath(), 0);
    configure(twin.player.get());
    twin.Render(50000, 4096);
    const Rendered expected = twin.Render(30000, 4096);

    Playing destination(module, 0, BestVectorPath(), 0);
    configure(destination.player.get());
    destination.Render(12345, 4096);
    Player *player = destination.player.get();
    const int32_t gain = player->gain;
    ASSERT_EQ(RestorePlayerState(player, snapshot), 1);
    EXPECT_EQ(player->channels[0].muted, 0);
    EXPECT_EQ(player->channels[1].muted, 1);
    EXPECT_EQ(player->gain, gain);
    EXPECT_EQ(player->peakMetering, 1);
    EXPECT_EQ(player->wrapStops, 1);
    EXPECT_EQ(player->vectorPath, VectorPathBaseline);
    EXPECT_EQ(player->forceChained, 1);
    EXPECT_EQ(player->callbackUserData, reinterpret_cast<uintptr_t>(&destination.reports));
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ChannelPeak(player, i), 0) << i;
    const Rendered restored = destination.Render(30000, 4096);
    EXPECT_EQ(Difference(restored, expected), "");
    EXPECT_GT(ChannelPeak(player, 0), 0);
    EXPECT_EQ(ChannelPeak(player, 1), 0); // muted
}

TEST(PlayerSnapshot, ASnapshotOutlivesThePlayerItCameFrom) {
    Saved saved(80000);
    ASSERT_TRUE(saved.ok());
    const Rendered reference = saved.playing->Render(40000, 4096);
    saved.playing.reset();
    Playing destination(saved.module.get(), 0, BestVectorPath(), 0);
    ASSERT_EQ(RestorePlayerState(destination.player.get(), saved.snapshot.get()), 1);
    EXPECT_EQ(Difference(destination.Render(40000, 4096), reference), "");
}

TEST(PlayerSnapshot, ASnapshotOfAnotherModuleOrFrequencyIsRefused) {
    ModulePtr module = Load(LoopingEchoModule());
    ModulePtr same = Load(LoopingEchoModule());
    ASSERT_NE(module, nullptr);
    ASSERT_NE(same, nullptr);
    Playing fast(module.get(), 0, BestVectorPath(), 0, 48000);
    Playing copy(same.get(), 0, BestVectorPath(), 0);
    fast.Render(30000, 4096);
    copy.Render(30000, 4096);
    SnapshotPtr fastSnapshot(SavePlayerState(fast.player.get()));
    SnapshotPtr copySnapshot(SavePlayerState(copy.player.get()));
    ASSERT_NE(fastSnapshot, nullptr);
    ASSERT_NE(copySnapshot, nullptr);

    Playing destination(module.get(), 0, BestVectorPath(), 0);
    Playing twin(module.get(), 0, BestVectorPath(), 0);
    destination.Render(10000, 4096);
    twin.Render(10000, 4096);
    EXPECT_EQ(RestorePlayerState(destination.player.get(), fastSnapshot.get()), 0);
    EXPECT_EQ(RestorePlayerState(destination.player.get(), copySnapshot.get()), 0);
    EXPECT_EQ(Difference(destination.Render(20000, 4096), twin.Render(20000, 4096)), "");
}

TEST(PlayerSnapshot, FreeIgnoresNull) {
    FreePlayerSnapshot(nullptr);
}

TEST(PlayerSnapshot, QuietEchoLinesAndIdleVoicesTakeLittleRoom) {
    ModulePtr module = Load(LoopingEchoModule());
    ASSERT_NE(module, nullptr);
    Playing playing(module.get(), 0, BestVectorPath(), 0);
    // Two echoes of about 91 KB each, silent at the start.
    SnapshotPtr fresh(SavePlayerState(playing.player.get()));
    ASSERT_NE(fresh, nullptr);
    EXPECT_LT(PlayerSnapshotBytes(fresh.get()), 4096u);
    playing.Render(30000, 4096);
    SnapshotPtr sounding(SavePlayerState(playing.player.get()));
    ASSERT_NE(sounding, nullptr);
    EXPECT_GT(PlayerSnapshotBytes(sounding.get()), PlayerSnapshotBytes(fresh.get()));
    // Never more than the records, the windows and the lines unpacked, with a little for the
    // chunk codes.
    EXPECT_LT(PlayerSnapshotBytes(sounding.get()), 4096u + 4 * 2048 + 4 * 93000);
}

// --- the stop at the wrap ------------------------------------------------------------

constexpr uint32_t TickFrames = 882;           // 44100 Hz at tempo 125
constexpr uint32_t RowFrames = 6 * TickFrames; // speed 6
constexpr uint32_t WrapFrame = 8 * RowFrames;  // two patterns of four rows

// Two patterns of four rows; the first row starts a looped ramp that still sounds at the wrap.
// orders gives the order list (the song wraps after its last order); a third pattern, empty,
// and a delay of two rows on the last row of the song when delayed.
ModuleSpec WrappingModule(std::vector<uint16_t> orders, bool delayed = false) {
    ModuleSpec desc =
        BasicModule({Pattern(4, {NoteAt(0, 0, 4, 0, 1)}),
                     Pattern(4, delayed ? std::vector<CellSpec>{NoteAt(3, 1, 0, 0, 0, 14, 0xE2)}
                                        : std::vector<CellSpec>{}),
                     Pattern(4)},
                    2, std::move(orders));
    desc.samples = {RampSample(256, 100)};
    return desc;
}

struct WrapRender {
    Rendered rendered;
    RowStart rowStart;
};

// Renders frames in requests of one tick, so that every render cut lies on a tick.
WrapRender RenderWrapping(const ModuleSpec &desc, int32_t wrapStops, uint32_t frames) {
    ModulePtr module = Load(desc);
    EXPECT_NE(module, nullptr);
    if (module == nullptr) return {};
    Playing playing(module.get(), 0, BestVectorPath(), 0);
    SetAmplification(playing.player.get(), 0);
    SetWrapStops(playing.player.get(), wrapStops);
    WrapRender out;
    out.rendered = playing.Render(frames, TickFrames);
    out.rowStart = GetRowStart(playing.player.get());
    return out;
}

std::vector<int16_t> Frames(const std::vector<int16_t> &all, uint32_t from, uint32_t to) {
    return std::vector<int16_t>(all.begin() + ptrdiff_t(from) * 2, all.begin() + ptrdiff_t(to) * 2);
}

TEST(WrapStops, TheRowTheSongWrapsToIsNotPlayed) {
    const uint32_t frames = WrapFrame + 3 * RowFrames;
    const WrapRender plays = RenderWrapping(WrappingModule({0, 1}), 0, frames);
    const WrapRender stops = RenderWrapping(WrappingModule({0, 1}), 1, frames);
    ASSERT_EQ(plays.rendered.frames.size(), size_t(frames) * 2);
    ASSERT_EQ(stops.rendered.frames.size(), size_t(frames) * 2);
    // Before the wrap the two are the same, frames and reports.
    EXPECT_EQ(Frames(stops.rendered.frames, 0, WrapFrame),
              Frames(plays.rendered.frames, 0, WrapFrame));
    ASSERT_GE(plays.rendered.reports.size(), 9u);
    ASSERT_GE(stops.rendered.reports.size(), 9u);
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(Numbers({stops.rendered.reports[k]}), Numbers({plays.rendered.reports[k]})) << k;
        EXPECT_EQ(stops.rendered.reports[k].row, int32_t(k % 4)) << k;
    }
    // At the wrap: row 0 again, or the stop.
    EXPECT_EQ(plays.rendered.reports[8].order, 0);
    EXPECT_EQ(plays.rendered.reports[8].row, 0);
    for (size_t k = 8; k < stops.rendered.reports.size(); ++k) {
        EXPECT_EQ(stops.rendered.reports[k].order, -1) << k;
        EXPECT_EQ(stops.rendered.reports[k].pattern, -1) << k;
        EXPECT_EQ(stops.rendered.reports[k].row, -1) << k;
    }
    EXPECT_EQ(stops.rendered.reports.size(), 8u + 3u);
    EXPECT_EQ(stops.rowStart.cause, RowStartNext); // the wrap started no row

    // From the wrap on, the stopped song goes on as if it had an empty pattern more (the note
    // is not started again); the playing one as if its first pattern came again.
    const WrapRender empty = RenderWrapping(WrappingModule({0, 1, 2}), 0, frames);
    const WrapRender again = RenderWrapping(WrappingModule({0, 1, 0}), 0, frames);
    EXPECT_EQ(Frames(stops.rendered.frames, WrapFrame, frames),
              Frames(empty.rendered.frames, WrapFrame, frames));
    EXPECT_EQ(Frames(plays.rendered.frames, WrapFrame, WrapFrame + RowFrames),
              Frames(again.rendered.frames, WrapFrame, WrapFrame + RowFrames));
    EXPECT_NE(Frames(stops.rendered.frames, WrapFrame, WrapFrame + TickFrames),
              Frames(plays.rendered.frames, WrapFrame, WrapFrame + TickFrames));
}

// As at any stop, the render call returns after the tick of the stop, which reports it.
TEST(WrapStops, ARenderReturnsAfterTheTickOfTheWrap) {
    ModulePtr module = Load(WrappingModule({0, 1}));
    ASSERT_NE(module, nullptr);
    Playing playing(module.get(), 0, BestVectorPath(), 0);
    SetWrapStops(playing.player.get(), 1);
    std::vector<int16_t> out(2 * 4096);
    for (uint32_t done = 0; done < 40960; done += 4096)
        ASSERT_EQ(RenderFrames(playing.player.get(), 4096, out.data()), 4096u);
    playing.reports.clear();
    EXPECT_EQ(RenderFrames(playing.player.get(), 4096, out.data()), WrapFrame + TickFrames - 40960);
    ASSERT_EQ(playing.reports.size(), 1u);
    EXPECT_EQ(playing.reports[0].row, -1);
    EXPECT_EQ(playing.reports[0].frameOffset, int32_t(WrapFrame - 40960));
}

TEST(WrapStops, APatternDelayOnTheLastRowComesFirst) {
    const uint32_t frames = WrapFrame + 4 * RowFrames;
    const WrapRender plays = RenderWrapping(WrappingModule({0, 1}, true), 0, frames);
    const WrapRender stops = RenderWrapping(WrappingModule({0, 1}, true), 1, frames);
    const uint32_t wrap = WrapFrame + 2 * RowFrames;
    EXPECT_EQ(Frames(stops.rendered.frames, 0, wrap), Frames(plays.rendered.frames, 0, wrap));
    EXPECT_NE(Frames(stops.rendered.frames, wrap, wrap + TickFrames),
              Frames(plays.rendered.frames, wrap, wrap + TickFrames));
    ASSERT_GE(stops.rendered.reports.size(), 9u);
    EXPECT_EQ(stops.rendered.reports[8].order, -1);
    EXPECT_EQ(stops.rendered.reports[8].frameOffset, int32_t(wrap % TickFrames));
}

TEST(WrapStops, OnlyZeroAndOneAreTakenAndAResetKeepsTheChoice) {
    ModulePtr module = Load(WrappingModule({0, 1}));
    ASSERT_NE(module, nullptr);
    PlayerPtr player(CreatePlayer(module.get(), 44100, 4096));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->wrapStops, 0);
    SetWrapStops(player.get(), 1);
    EXPECT_EQ(player->wrapStops, 1);
    for (int32_t refused : {2, -1, 0x7FFFFFFF}) {
        SetWrapStops(player.get(), refused);
        EXPECT_EQ(player->wrapStops, 1) << refused;
    }
    ResetPlayer(player.get(), 1);
    EXPECT_EQ(player->wrapStops, 1);
    SetWrapStops(player.get(), 0);
    EXPECT_EQ(player->wrapStops, 0);
}

TEST(WrapStops, OtherPlayModesWrapAsBefore) {
    const uint32_t frames = WrapFrame + 2 * RowFrames;
    for (int32_t mode : {PlayLoopPattern, PlaySong}) {
        std::vector<int16_t> outputs[2];
        for (int32_t wrapStops : {0, 1}) {
            ModulePtr module = Load(WrappingModule({0, 1}));
            ASSERT_NE(module, nullptr);
            Playing playing(module.get(), 0, BestVectorPath(), 0);
            SetPlayMode(playing.player.get(), mode);
            SetWrapStops(playing.player.get(), wrapStops);
            outputs[wrapStops] = playing.Render(frames, TickFrames).frames;
        }
        EXPECT_EQ(outputs[1], outputs[0]) << "mode " << mode;
    }
}

} // namespace
} // namespace playertest
