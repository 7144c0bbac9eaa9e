// dbmplay's libraries loaded on first use: what it says when one is missing, and that the ones
// this build uses are there to be loaded.
#include "host/dbmplay/optional_libraries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using dbmplay::LoadLibraryFunctions;

TEST(OptionalLibraries, AMissingLibraryIsNamedWithThePackageToInstall) {
    // strlen exists in any C library, so the failure below can come only from the library name,
    // not from the function asked for.
    const char *const names[] = {"strlen"};
    void *functions[1] = {};
    std::string error;
    EXPECT_FALSE(LoadLibraryFunctions("libdbmplay-absent.so.7", "dbmplay-absent7", names, functions,
                                      1, error));
    EXPECT_EQ(error, "libdbmplay-absent.so.7 not found (install dbmplay-absent7)");
}

TEST(OptionalLibraries, ALibraryWithoutAFunctionIsRefusedByName) {
    // The first name resolves and the second does not, so the message has to pick out the name
    // that failed rather than the first in the list.
    const char *const names[] = {"strlen", "dbmplay_absent_function"};
    void *functions[2] = {};
    std::string error;
    EXPECT_FALSE(LoadLibraryFunctions("libc.so.6", "libc6", names, functions, 2, error));
    EXPECT_EQ(error, "libc.so.6 has no dbmplay_absent_function (reinstall libc6)");
}

TEST(OptionalLibraries, TheFunctionsAreResolvedInTheOrderNamed) {
    const char *const names[] = {"strlen", "strcmp"};
    void *functions[2] = {};
    std::string error;
    // An assertion, because the calls below go through these pointers and must not run when
    // loading failed.
    ASSERT_TRUE(LoadLibraryFunctions("libc.so.6", "libc6", names, functions, 2, error)) << error;
    EXPECT_TRUE(error.empty());
    size_t (*length)(const char *) = nullptr;
    int (*compare)(const char *, const char *) = nullptr;
    // The bytes are copied because C++ does not guarantee a cast from void * to a function
    // pointer; both must have the same size, as POSIX systems ensure.
    std::memcpy(&length, &functions[0], sizeof length);
    std::memcpy(&compare, &functions[1], sizeof compare);
    // Slot 0 must hold strlen: "dbmplay" has 7 characters.
    EXPECT_EQ(length("dbmplay"), 7u);
    EXPECT_EQ(compare("a", "a"), 0);
}

#ifdef DBMPLAY_LIVE
TEST(OptionalLibraries, LibpulseLoads) {
    std::string error;
    const dbmplay::PulseFunctions *pulse = dbmplay::Pulse(error);
    ASSERT_NE(pulse, nullptr) << error;
    // Calling through the table shows the pointer is usable; code 0 is PulseAudio's success code.
    EXPECT_STREQ(pulse->strerror(0), "OK");
}
#endif

#ifdef DBM_HAVE_SNDFILE
TEST(OptionalLibraries, LibsndfileLoads) {
    std::string error;
    const dbmplay::SndfileFunctions *sndfile = dbmplay::Sndfile(error);
    ASSERT_NE(sndfile, nullptr) << error;
    EXPECT_STREQ(sndfile->errorNumber(0), "No Error.");
}
#endif

} // namespace
