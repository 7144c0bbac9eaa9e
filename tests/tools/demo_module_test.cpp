// The demo module: the committed examples/demo.dbm is what tools/write_demo_module writes,
// and it renders to half a minute or more of music.
#include "tests/tools/dbmplay_harness.h"

#include <cmath>

namespace dbmplaytest {
namespace {

uint32_t Big(const Bytes &bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | bytes[at + i];
    return value;
}

// Compares two module files chunk by chunk: every byte must agree, except that sample
// values may differ by one step (the waveforms come from the C library's floating-point
// functions, whose last bit may differ between machines).
void ExpectSameModule(const Bytes &a, const Bytes &b) {
    ASSERT_EQ(a.size(), b.size());
    ASSERT_TRUE(std::equal(a.begin(), a.begin() + 8, b.begin()));
    size_t at = 8;
    while (at + 8 <= a.size()) {
        ASSERT_TRUE(std::equal(a.begin() + at, a.begin() + at + 8, b.begin() + at)) << at;
        std::string id(a.begin() + at, a.begin() + at + 4);
        size_t size = Big(a, at + 4, 4);
        size_t content = at + 8;
        ASSERT_LE(content + size, a.size());
        if (id != "SMPL") {
            EXPECT_TRUE(
                std::equal(a.begin() + content, a.begin() + content + size, b.begin() + content))
                << id;
        } else {
            size_t entry = content;
            while (entry + 8 <= content + size) {
                ASSERT_TRUE(
                    std::equal(a.begin() + entry, a.begin() + entry + 8, b.begin() + entry));
                int width = (Big(a, entry, 4) & 7) == 1 ? 1 : 2;
                size_t frames = Big(a, entry + 4, 4);
                for (size_t f = 0; f < frames; ++f) {
                    size_t where = entry + 8 + f * width;
                    int32_t x = static_cast<int16_t>(Big(a, where, width) << (16 - 8 * width));
                    int32_t y = static_cast<int16_t>(Big(b, where, width) << (16 - 8 * width));
                    ASSERT_LE(std::abs(x - y), 1 << (16 - 8 * width)) << "sample at " << where;
                }
                entry += 8 + frames * width;
            }
        }
        at = content + size;
    }
    EXPECT_EQ(at, a.size());
}

using Demo = DbmplayTest;

TEST_F(Demo, TheCommittedModuleIsWhatTheWriterWrites) {
    std::string command = Command({Quote(WRITE_DEMO_PROGRAM), Quote(Path("demo.dbm").string())});
    ASSERT_EQ(std::system(command.c_str()), 0);
    ExpectSameModule(ReadBytes(DEMO_MODULE), ReadBytes(Path("demo.dbm")));
}

TEST_F(Demo, RendersHalfAMinuteOfMusicOrMore) {
    RunResult run = Run({"-o", Path("demo.wav").string(), DEMO_MODULE});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = ReadWav(Path("demo.wav"));
    double seconds = static_cast<double>(wav.frames()) / wav.rate;
    EXPECT_GE(seconds, 30.0);
    EXPECT_LE(seconds, 60.0);
    double power = 0;
    int peak = 0;
    for (int16_t sample : wav.samples) {
        power += static_cast<double>(sample) * sample;
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    double rms = std::sqrt(power / static_cast<double>(wav.samples.size())) / 32768.0;
    EXPECT_GT(rms, 0.02);   // music, not silence (at the library's amplification for 8 tracks)
    EXPECT_LT(peak, 32767); // and never clipped
    EXPECT_NE(run.err.find("the song ends at"), std::string::npos) << run.err;

    // The second song goes round with a position jump: it is cut with a fade-out.
    RunResult reprise = Run({"--song", "2", "-o", Path("reprise.wav").string(), DEMO_MODULE});
    ASSERT_EQ(reprise.status, 0) << reprise.err;
    EXPECT_NE(reprise.err.find("loops back"), std::string::npos) << reprise.err;
}

} // namespace
} // namespace dbmplaytest
