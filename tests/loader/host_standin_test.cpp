// The host stand-in that the loader tests (and the plugin, tools and fuzzers) run against.
#include "host/standin/host_standin.h"
#include "tests/support/dbm_writer.h"

#include <gtest/gtest.h>

namespace {

using standin::HostStandIn;
using standin::ScopedHost;

TEST(HostStandIn, TablesHoldTheHostFunctions) {
    HostStandIn host(5);
    const HostApi *api = host.Api();
    EXPECT_EQ(api->version, 5);
    host.SetVersion(7);
    // Read through the pointer taken before SetVersion: the host changes its table in place, so a
    // plugin holding that pointer sees the new version.
    EXPECT_EQ(api->version, 7);
    for (int entry : {HostFileOpen, HostFileClose, HostFileRead, HostFileOpenWithTags}) {
        EXPECT_NE(api->fileTable[entry], nullptr) << entry;
    }
    EXPECT_NE(api->registrationTable[HostRegisterFileType], nullptr);
    EXPECT_EQ(api->fileTable[2], nullptr);
}

TEST(HostStandIn, RecordsRegistrations) {
    HostStandIn host;
    ScopedHost scope(host);
    // The table holds untyped entries, so the entry must be cast to its real signature before the
    // call.
    auto registerType = reinterpret_cast<HostRegisterFileTypeFn>(
        host.Api()->registrationTable[HostRegisterFileType]);
    // Any distinct non-null address will do here, because the test only compares the pointer that
    // was recorded.
    PluginInfo *info = reinterpret_cast<PluginInfo *>(&host);
    registerType(info, 2, "DigiBooster", nullptr, "dbm", 0, 0);
    ASSERT_EQ(host.registrations().size(), 1u);
    const standin::FileTypeRegistration &r = host.registrations()[0];
    EXPECT_EQ(r.info, info);
    EXPECT_EQ(r.type, 2);
    // Wrapping the expected text in std::string compares characters; two plain char pointers would
    // compare addresses.
    EXPECT_EQ(r.name, std::string("DigiBooster"));
    EXPECT_EQ(r.reserved, nullptr);
    EXPECT_EQ(r.extension, std::string("dbm"));
}

// Reads and opens are counted from 1 over the life of the host, and the faults name the call they
// hit. The order and number of calls below therefore matter: an extra read or open would move a
// fault to another call.
TEST(HostStandIn, ServesMemoryAndRealFilesWithFaults) {
    HostStandIn host;
    host.AddFile("memory", {1, 2, 3, 4, 5, 6});
    dbmtest::TempFile real({9, 8, 7});
    ScopedHost scope(host);
    EXPECT_EQ(gPluginHost.api, host.Api());

    void *file = OpenHostFile("memory", 0, nullptr);
    ASSERT_NE(file, nullptr);
    uint8_t buffer[8] = {};
    host.faults.maxReadLength = 4;
    host.faults.shortReadAt = 2;
    host.faults.shortReadBytes = 1;
    host.faults.failReadAt = 3;
    // Six bytes are read as follows: the length cap gives 4, the short read gives 1, the third
    // read fails without moving the position, and the fourth gets the last byte.
    EXPECT_EQ(ReadHostFile(file, buffer, 8), 4);
    EXPECT_EQ(ReadHostFile(file, buffer + 4, 8), 1);
    EXPECT_EQ(ReadHostFile(file, buffer + 5, 8), -1);
    EXPECT_EQ(ReadHostFile(file, buffer + 5, 8), 1);
    EXPECT_EQ(ReadHostFile(file, buffer, 8), 0); // end of file
    EXPECT_EQ(buffer[5], 6);
    EXPECT_EQ(host.counts().reads, 5);
    EXPECT_EQ(host.counts().failedReads, 2);
    // The sum 4 + 1 + 1: failed and end-of-file reads add nothing.
    EXPECT_EQ(host.counts().bytesRead, 6);
    EXPECT_EQ(host.reads()[1].position, 4);
    CloseHostFile(file);
    // A second close of the same handle is counted as bad and leaves the count of good closes at
    // 1.
    CloseHostFile(file);
    EXPECT_EQ(host.counts().closes, 1);
    EXPECT_EQ(host.counts().badCloses, 1);

    void *disk = OpenHostFile(real.path().c_str(), 0, "adapter");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(host.lastAdapterName(), std::string("adapter"));
    // Clears the cap and the read faults left from the memory file.
    host.faults = {};
    EXPECT_EQ(ReadHostFile(disk, buffer, 8), 3);
    EXPECT_EQ(buffer[0], 9);
    CloseHostFile(disk);

    // The two opens above count, so this hits the next one.
    host.faults.failOpenAt = 3;
    EXPECT_EQ(OpenHostFile("memory", 0, nullptr), nullptr);
    EXPECT_EQ(host.counts().failedOpens, 1);
    host.SetRealFilesAllowed(false);
    EXPECT_EQ(OpenHostFile(real.path().c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(host.openHandles(), 0);
}

TEST(HostStandIn, ScopesNestAndRestore) {
    // Taken before any scope exists, to compare with what is left once both have ended.
    const PluginHost before = gPluginHost;
    HostStandIn outer;
    HostStandIn inner;
    {
        ScopedHost a(outer);
        {
            ScopedHost b(inner);
            EXPECT_EQ(HostStandIn::Current(), &inner);
            EXPECT_EQ(gPluginHost.api, inner.Api());
        }
        EXPECT_EQ(HostStandIn::Current(), &outer);
        EXPECT_EQ(gPluginHost.api, outer.Api());
    }
    EXPECT_EQ(gPluginHost.api, before.api);
}

} // namespace
