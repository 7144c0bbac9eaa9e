// Golden checksums: the exact output of a few modules that together use every command,
// envelopes, echoes and several songs. Any change that alters one output sample fails here;
// the behaviour tests are what show the arithmetic is right.
#include "tests/support/golden_render.h"
#include "tests/support/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(dbmtest::Sha256Hex("", 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(dbmtest::Sha256Hex("abc", 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string long56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(dbmtest::Sha256Hex(long56.data(), long56.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    dbmtest::Sha256 pieces;
    const std::string million(1000000, 'a');
    for (size_t i = 0; i < million.size(); i += 999) {
        pieces.Add(million.data() + i, std::min<size_t>(999, million.size() - i));
    }
    EXPECT_EQ(pieces.Hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Set DBM_PRINT_GOLDEN=1 to print the digests in this form.
const std::map<std::string, std::string> Pinned = {
    {"commands", "5e1ce9af88e9dd65d4519f9d1567db53544e504e28c5126d98527783c74640bf"},
    {"envelopes", "22595378cf8e8a7b16ebd4a11ecefc52eb12212c04c5f5dc76bc97aa2a4d63dc"},
    {"echo song 0", "1b770cfe1fb5f2b910f7702e1900b9cbf489f98497aacc9b69cf75eb2feec1d6"},
    {"echo song 1", "ed4e1b44e5d6f24cd9da0e06faec559d1b81bc61028e0eefd9dec5d003f2c731"},
    {"echo song 2", "3961e0bab424096b5d5edb1e26ad93931aa0294ad6bae35d629b1507f9487a1a"},
};

TEST(Golden, RenderedOutputIsPinned) {
    for (const dbmtest::GoldenCase &golden : dbmtest::GoldenCases()) {
        const std::vector<int16_t> out = dbmtest::RenderGolden(golden);
        ASSERT_EQ(out.size(), size_t(golden.frames) * 2) << golden.name;
        const std::string digest = dbmtest::Sha256HexOfSamples(out.data(), out.size());
        if (std::getenv("DBM_PRINT_GOLDEN") != nullptr) {
            std::printf("    {\"%s\", \"%s\"},\n", golden.name.c_str(), digest.c_str());
        }
        ASSERT_EQ(Pinned.count(golden.name), 1u) << golden.name;
        EXPECT_EQ(digest, Pinned.at(golden.name)) << golden.name;
    }
}

TEST(Golden, TheRequestSizeDoesNotChangeTheOutput) {
    const dbmtest::GoldenCase golden = dbmtest::GoldenCases()[2];
    EXPECT_EQ(dbmtest::RenderGolden(golden, 4096), dbmtest::RenderGolden(golden, 1234));
}

} // namespace
