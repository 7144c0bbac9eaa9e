// ConvertMix against the conversion rule sample by sample: over output gains from 0 to the
// largest, mix values at and around the clip thresholds and at the ends of the 32-bit range,
// and every short frame count (the conversion works on blocks of samples and a remainder), on
// every vector path this processor runs.
#include "nodes/voice_mix.h"
#include "tests/player/player_fixture.h"

#include <cstdint>
#include <vector>

namespace playertest {
namespace {

// The rule: beyond the threshold 32767 or -32767, else bits 16 to 31 of the 64-bit product.
int16_t Expected(int32_t x, int32_t gain, int32_t threshold) {
    if (x > threshold) return 32767;
    if (x < -threshold) return -32767;
    return int16_t((int64_t{x} * gain) >> 16);
}

TEST(ConvertMixTable, EverySampleFollowsTheRule) {
    Harness h(BasicModule({Pattern(8)}, 4));
    ASSERT_TRUE(h.ok());
    // Around 2 and 65536 the AVX2 loop changes its way of clipping.
    const int32_t gains[] = {0,     1,     2,     3,      255,     4096,    16384,     32768,
                             65535, 65536, 65537, 104107, 1 << 20, 1 << 30, 0x7FFFFFFF};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int32_t path = VectorPathBaseline; path <= BestVectorPath(); path++) {
        SetVectorPath(h.player.get(), path);
        ASSERT_EQ(h->vectorPath, path);
        for (int32_t gain : gains) {
            h->gain = gain;
            h->clipThreshold = gain == 0 ? 0x7FFFFFFF : 0x7FFFFFFF / gain;
            const int32_t t = h->clipThreshold;
            // Around the thresholds, wrapping at the ends of the range as the mix itself does.
            auto near = [t](int32_t by) { return int32_t(uint32_t(t) + uint32_t(by)); };
            auto nearNegative = [t](int32_t by) { return int32_t(uint32_t(-t) + uint32_t(by)); };
            const int32_t edges[] = {0,
                                     1,
                                     -1,
                                     t,
                                     near(-1),
                                     near(1),
                                     -t,
                                     nearNegative(1),
                                     nearNegative(-1),
                                     INT32_MAX,
                                     INT32_MIN,
                                     t / 2,
                                     -t / 2,
                                     65536,
                                     -65536,
                                     32767,
                                     -32768};
            for (uint32_t frames = 0; frames <= 69; ++frames) {
                std::vector<int32_t> mix(size_t(frames) * 2);
                for (size_t i = 0; i < mix.size(); ++i) {
                    uint32_t pick = next();
                    if (pick % 3 == 0) {
                        mix[i] = edges[(pick >> 8) % std::size(edges)];
                    } else if (pick % 3 == 1 && t != 0x7FFFFFFF) {
                        mix[i] = int32_t(next() % (uint32_t(t) * 2 + 3) - uint32_t(t) - 1);
                    } else {
                        mix[i] = int32_t(next());
                    }
                }
                std::copy(mix.begin(), mix.end(), h->mixBuffer);
                std::vector<int16_t> out(mix.size() + 4, 0x5A5A);
                ConvertMix(h.player.get(), frames, out.data());
                for (size_t i = 0; i < mix.size(); ++i) {
                    ASSERT_EQ(out[i], Expected(mix[i], gain, t))
                        << "path " << path << ", gain " << gain << ", mix " << mix[i] << ", sample "
                        << i << " of " << mix.size();
                }
                for (size_t i = mix.size(); i < out.size(); ++i)
                    ASSERT_EQ(out[i], 0x5A5A) << "written past the frames asked for";
            }
        }
    }
}

} // namespace
} // namespace playertest
