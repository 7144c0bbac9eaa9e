// dbmplay's song renderer in process, as the live player drives it: block by block into a
// sink, with a hook between blocks that reads the position or moves to another order.
#include "host/dbmplay/song_renderer.h"
#include "tests/tools/dbmplay_harness.h"

namespace dbmplaytest {
namespace {

// Three orders of 16 rows with a looping note and F00 at the end of the last: 48 rows.
ModuleSpec ThreeOrders() {
    ModuleSpec desc = BaseModule();
    desc.songs = {{"main", {0, 1, 2}, std::nullopt}};
    desc.patterns = {PatternOf(16, {Note(0, 0, 2)}), PatternOf(16, {Note(0, 1, 2, 4)}),
                     PatternOf(16, {Note(0, 2, 2, 7), Effect(15, 3, 15, 0x00)})};
    return desc;
}

struct Loaded {
    standin::HostStandIn host;
    std::unique_ptr<::Module, void (*)(::Module *)> module{nullptr,
                                                           [](::Module *m) { FreeModule(m); }};
};

void Load(Loaded &loaded, const ModuleSpec &desc) {
    loaded.host.SetRealFilesAllowed(false);
    loaded.host.AddFile("song.dbm", dbmtest::BuildModule(desc));
    standin::ScopedHost scope(loaded.host);
    int32_t error = 0;
    loaded.module.reset(LoadModule("song.dbm", &error, nullptr));
    ASSERT_NE(loaded.module, nullptr) << error;
}

// Renders the song with the hook; returns the samples the sink received.
std::vector<int16_t> Render(const ::Module &module, const dbmplay::BlockHook &hook,
                            dbmplay::RenderResult &result) {
    std::vector<int16_t> samples;
    dbmplay::FrameSink sink = [&](const int16_t *data, size_t frames) {
        samples.insert(samples.end(), data, data + 2 * frames);
        return true;
    };
    dbmplay::RenderSettings settings;
    settings.tail = 0;
    std::string error;
    EXPECT_TRUE(dbmplay::RenderSong(module, settings, sink, {}, 0, result, error, hook)) << error;
    return samples;
}

TEST(BlockHook, TellsThePositionAndMovesToAnotherOrder) {
    Loaded loaded;
    Load(loaded, ThreeOrders());
    std::vector<int32_t> orders;
    bool moved = false;
    dbmplay::RenderResult result;
    Render(
        *loaded.module,
        [&](dbmplay::RenderControl &control) {
            if (control.row.row >= 0) orders.push_back(control.row.order);
            // In the middle of order 0, skip to the last order.
            if (!moved && control.row.order == 0 && control.row.row >= 8) {
                control.moveToOrder = 2;
                moved = true;
            }
        },
        result);
    ASSERT_TRUE(moved);
    EXPECT_EQ(std::count(orders.begin(), orders.end(), 1), 0);
    EXPECT_GT(std::count(orders.begin(), orders.end(), 2), 0);
    EXPECT_TRUE(std::is_sorted(orders.begin(), orders.end()));
    // The song then ends at the F00 of order 2, long before the 48 rows of the whole song.
    EXPECT_EQ(result.end, dbmplay::SongEnd::Stopped);
    EXPECT_LT(result.frames, 34 * kRowFrames);
    EXPECT_GT(result.frames, 16 * kRowFrames);
}

} // namespace
} // namespace dbmplaytest
