// Line packing: every kind of line comes back exactly, and quiet lines pack small.
#include "nodes/line_packing.h"
#include "tests/nodes/random_voice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using nodetest::Random;

// Each case is one row of the table. The size counts single samples, not frames, and the bound
// counts bytes, so a line of n samples takes 2 * n bytes unpacked.
struct LineCase {
    std::string name;
    size_t samples;
    std::function<int16_t(size_t, Random &)> sample; // sample i
    size_t largestBytes;                             // the packed form is at most this
};

// A line of about half a second at 44100 Hz, as an echo holds it.
constexpr size_t EchoSamples = 2 * 22738;

// The bounds are set per kind of line. An echo line is 45476 samples, or 90952 bytes raw: the
// residue of -1 and 0 may take 23538 bytes, about 4 bits a sample, and the quiet noise 46276,
// about a byte a sample. Full noise may come out up to 1500 bytes larger than raw, so a packed
// line is not always the smaller one.
const std::vector<LineCase> &Cases() {
    static const std::vector<LineCase> cases = {
        {"empty", 0, [](size_t, Random &) { return int16_t(0); }, 16},
        {"silent", EchoSamples, [](size_t, Random &) { return int16_t(0); }, 19},
        {"settled at -1", EchoSamples, [](size_t, Random &) { return int16_t(-1); }, 40},
        {"one value per side", EchoSamples,
         [](size_t i, Random &) { return int16_t(i % 2 == 0 ? -1 : 0); }, 40},
        {"residue of -1 and 0", EchoSamples,
         [](size_t, Random &r) { return int16_t(r.Below(2) - 1); }, EchoSamples / 2 + 800},
        {"quiet noise", EchoSamples, [](size_t, Random &r) { return int16_t(r.Between(-40, 40)); },
         EchoSamples + 800},
        {"full noise", EchoSamples, [](size_t, Random &r) { return int16_t(r.Next()); },
         2 * EchoSamples + 1500},
        {"extremes in turn", 1000,
         [](size_t i, Random &) { return int16_t((i / 2) % 2 == 0 ? 32767 : -32768); }, 2100},
        {"a slow ramp", EchoSamples, [](size_t i, Random &) { return int16_t(i / 8 - 20000); },
         EchoSamples / 2 + 1000},
        {"one chunk less a frame", 62, [](size_t i, Random &) { return int16_t(i * 3); }, 48},
        {"one chunk and a frame", 66, [](size_t i, Random &) { return int16_t(i * 300); }, 200},
        {"an odd count", 129, [](size_t i, Random &) { return int16_t(i * 5 - 100); }, 200},
        {"sound after silence", EchoSamples,
         [](size_t i, Random &r) { return i < 20000 ? int16_t(0) : int16_t(r.Next()); },
         2 * (EchoSamples - 20000) + 1500},
        // A steep ramp: large first-order differences, second-order ones of 0.
        {"a steep ramp", EchoSamples,
         [](size_t i, Random &) { return int16_t(uint16_t(i / 2 * 3001)); }, 1600},
        // Longer than one run token counts: the run goes on in a second token.
        {"a long silence", 65536 * 64 + 1000, [](size_t, Random &) { return int16_t(0); }, 32},
    };
    return cases;
}

TEST(LinePacking, EveryLineComesBackExactly) {
    for (const LineCase &c : Cases()) {
        // Seeding inside the loop gives each case the same noise whatever its place in the table,
        // so adding or moving a row cannot push another one over its bound.
        Random random(77);
        std::vector<int16_t> line(c.samples);
        for (size_t i = 0; i < c.samples; ++i)
            line[i] = c.sample(i, random);
        // With a null output PackLine only measures. The buffer below is sized from this count, so
        // the measuring and the writing call must agree to the byte.
        const size_t bytes = PackLine(line.data(), line.size(), nullptr);
        EXPECT_LE(bytes, c.largestBytes) << c.name;
        // The written form has the size measured, and nothing is written beyond it.
        std::vector<uint8_t> packed(bytes + 16, 0xA5);
        EXPECT_EQ(PackLine(line.data(), line.size(), packed.data()), bytes) << c.name;
        for (size_t i = bytes; i < packed.size(); ++i)
            ASSERT_EQ(packed[i], 0xA5) << c.name;
        // Eight more samples than the line holds act as a guard, and the fill pattern also shows
        // samples that were never written.
        std::vector<int16_t> back(c.samples + 8, 0x5A5A);
        // The packed form is followed by 16 guard bytes, so the returned pointer proves that
        // unpacking used up exactly the bytes that packing wrote.
        EXPECT_EQ(UnpackLine(packed.data(), back.data(), c.samples), packed.data() + bytes)
            << c.name;
        for (size_t i = 0; i < c.samples; ++i)
            ASSERT_EQ(back[i], line[i]) << c.name << " sample " << i;
        for (size_t i = c.samples; i < back.size(); ++i)
            ASSERT_EQ(back[i], 0x5A5A) << c.name << " wrote past the line";
    }
}

// Noise of every width from 1 to 16 bits, alone and after a chunk of silence.
TEST(LinePacking, EveryWidthComesBackExactly) {
    for (int bits = 1; bits <= 16; ++bits) {
        // The noise starts at once, after 64 zeros, or after 70, which puts it six samples into a
        // chunk of 64 so that one chunk mixes both.
        for (size_t silence : {size_t(0), size_t(64), size_t(70)}) {
            Random random{uint64_t(bits)};
            std::vector<int16_t> line(silence, 0);
            for (int i = 0; i < 1000; ++i) {
                const uint32_t value = uint32_t(random.Next()) & ((1u << bits) - 1);
                // Subtracting half the range centres the values on zero: 3 bits give 0 to 7, less
                // 4, so -4 to 3, and 1 bit gives -1 and 0. At 16 bits the subtraction wraps, and
                // the casts bring it back to -32768 to 32767.
                line.push_back(int16_t(uint16_t(value - (1u << (bits - 1)))));
            }
            std::vector<uint8_t> packed(PackLine(line.data(), line.size(), nullptr));
            PackLine(line.data(), line.size(), packed.data());
            std::vector<int16_t> back(line.size());
            EXPECT_EQ(UnpackLine(packed.data(), back.data(), back.size()),
                      packed.data() + packed.size());
            EXPECT_EQ(back, line) << bits << " bits after " << silence;
        }
    }
}

TEST(LinePacking, UnpackingOverwritesWhatTheLineHeld) {
    std::vector<int16_t> line(640, 0);
    line[100] = 5;
    std::vector<uint8_t> packed(PackLine(line.data(), line.size(), nullptr));
    PackLine(line.data(), line.size(), packed.data());
    // The buffer starts out non-zero because the line is nearly all zeros: an unpacker that
    // skipped silent samples would leave 1234 behind.
    std::vector<int16_t> back(line.size(), 1234);
    UnpackLine(packed.data(), back.data(), back.size());
    EXPECT_EQ(back, line);
}

} // namespace
