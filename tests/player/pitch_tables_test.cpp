// The constant tables of the pitch conversion and of vibrato.
#include "player/pitch_tables.h"

#include <gtest/gtest.h>

namespace {

// Entry k is 65536 x 2^(k/96), rounded, for the 96 units of an octave. The exceptions are entries
// 59, 61 and 63; 59, for example, holds 100340 where rounding gives 100343.
TEST(PitchTables, PitchTableHoldsTheOctaveWithItsThreeExceptions) {
    const std::pair<int, uint32_t> rows[] = {
        {0, 65536},   {1, 66011},   {2, 66489},   {3, 66971},   {12, 71468},
        {24, 77936},  {48, 92682},  {58, 99621},  {59, 100340}, {60, 101070},
        {61, 101800}, {62, 102540}, {63, 103280}, {64, 104032}, {95, 130129},
    };
    for (const auto &[k, value] : rows)
        EXPECT_EQ(PitchTable[k], value) << "entry " << k;
    // Strict growth also guards the entries not listed above.
    for (int k = 1; k < 96; ++k)
        EXPECT_LT(PitchTable[k - 1], PitchTable[k]) << "entry " << k;
}

// Entry j of the table for speed s is the factor for j/s of a natural unit, so the index must stay
// below s. Speed 0 has no table, only a null pointer.
TEST(PitchTables, FinePitchTablesHaveOneEntryPerSpeedUnit) {
    EXPECT_EQ(FinePitchTables[0], nullptr);
    const uint32_t speed6[] = {65536, 65615, 65694, 65773, 65852, 65932};
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(FinePitchTables[6][j], speed6[j]) << "entry " << j;
    EXPECT_EQ(FinePitchTables[1][0], 65536u);
    EXPECT_EQ(FinePitchTables[2][1], 65773u); // half a unit: the same as 3 of 6
    EXPECT_EQ(FinePitchTables[31][30], 65996u);
    // The 496 entries lie back to back, speed after speed, each table starting at 1.0.
    for (int s = 1; s < 32; ++s) {
        EXPECT_EQ(FinePitchTables[s][0], 65536u) << "speed " << s;
        if (s > 1) {
            EXPECT_EQ(FinePitchTables[s], FinePitchTables[s - 1] + (s - 1));
        }
        for (int j = 1; j < s; ++j) {
            EXPECT_LT(FinePitchTables[s][j - 1], FinePitchTables[s][j]);
            EXPECT_LT(FinePitchTables[s][j], PitchTable[1]); // below one natural unit
        }
    }
    // 1 + 2 + ... + 31 = 496.
    EXPECT_EQ(FinePitchTables[31] + 31 - FinePitchTables[1], 496);
}

// Entry k is 256 x sin(2 pi k / 64), rounded, except that 9, 23, 41 and 55 have magnitude 197
// instead of 198.
TEST(PitchTables, VibratoTableIsOneSinePeriodWithFourExceptions) {
    const int16_t quarter[] = {0,   25,  50,  74,  98,  121, 142, 162, 181,
                               197, 213, 226, 237, 245, 251, 255, 256};
    for (int k = 0; k <= 16; ++k) {
        EXPECT_EQ(VibratoTable[k], quarter[k]) << "entry " << k;
        // The second quarter mirrors the first around entry 16, and k = 0 also covers the zero
        // crossing at entry 32.
        EXPECT_EQ(VibratoTable[32 - k], quarter[k]) << "entry " << 32 - k;
    }
    // The second half is the first negated.
    for (int k = 1; k < 32; ++k)
        EXPECT_EQ(VibratoTable[32 + k], -VibratoTable[k]);
    EXPECT_EQ(VibratoTable[9], 197);
    EXPECT_EQ(VibratoTable[23], 197);
    EXPECT_EQ(VibratoTable[41], -197);
    EXPECT_EQ(VibratoTable[55], -197);
    EXPECT_EQ(VibratoTable[48], -256);
}

} // namespace
