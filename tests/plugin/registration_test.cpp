// InitPlugin, GetFormatName and ClosePlugin as a host sees them.
#include "tests/plugin/plugin_fixture.h"

namespace plugintest {
namespace {

using RegistrationTest = PluginTest;

TEST_F(RegistrationTest, FillsEveryPluginOwnedFieldAndLeavesHostBytesAlone) {
    EXPECT_EQ(Init(6, 0), 1);
    EXPECT_EQ(info.capabilities, 0x10u);
    EXPECT_EQ(info.pluginVersion, 1);
    EXPECT_EQ(info.pluginRevision, 1);
    EXPECT_EQ(info.hostVersion, 5);
    EXPECT_EQ(info.hostRevision, 0);
    EXPECT_STREQ(info.name, "DigiBooster");
    EXPECT_STREQ(info.moduleName, "digibooster");
    ASSERT_NE(info.author, nullptr);
    EXPECT_LT(std::strlen(info.author), 200u);
    EXPECT_STREQ(info.description, "Enables Ombrix to play DigiBooster modules");
    ASSERT_NE(info.url, nullptr);
    EXPECT_LT(std::strlen(info.url), 200u);
    EXPECT_STREQ(info.date, "01.07.15");
    EXPECT_EQ(info.reservedA, 0u);
    EXPECT_EQ(info.reservedB, 0u);
    EXPECT_TRUE(BytesUntouched(&info, 20, 24));
    EXPECT_TRUE(BytesUntouched(&info, 56, 64));
}

struct HostCase {
    int32_t version;
    int32_t revision;
    bool registers;
};

void PrintTo(const HostCase &c, std::ostream *out) {
    *out << "host " << c.version << "." << c.revision;
}

class RegistrationByHost : public PluginTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(RegistrationByHost, RegistersTheFileTypeFromHost53On) {
    const HostCase c = GetParam();
    EXPECT_EQ(Init(c.version, c.revision), 1);
    EXPECT_EQ(info.hostVersion, 5);
    EXPECT_EQ(info.hostRevision, 0);
    if (c.registers) {
        ASSERT_EQ(host.registrations().size(), 1u);
        const standin::FileTypeRegistration &r = host.registrations()[0];
        EXPECT_EQ(r.info, &info);
        EXPECT_EQ(r.type, 2);
        EXPECT_EQ(r.name, "DigiBooster");
        EXPECT_EQ(r.reserved, nullptr);
        EXPECT_EQ(r.extension, "dbm");
        EXPECT_EQ(r.flags, 0);
        EXPECT_EQ(r.extra, 0);
    } else {
        EXPECT_TRUE(host.registrations().empty());
    }
    // The host API is kept whether or not the host registers file types: the next open
    // reaches the host.
    EXPECT_EQ(Open("/nonexistent/digibooster.dbm"), nullptr);
    EXPECT_EQ(host.counts().opens, 1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, RegistrationByHost,
                         ::testing::Values(HostCase{4, 9, false}, HostCase{5, 0, false},
                                           HostCase{5, 2, false}, HostCase{5, 3, true},
                                           HostCase{5, 10, true}, HostCase{6, 0, true},
                                           HostCase{7, 1, true}),
                         [](const ::testing::TestParamInfo<HostCase> &info) {
                             return "Host" + std::to_string(info.param.version) + "_" +
                                    std::to_string(info.param.revision);
                         });

TEST_F(RegistrationTest, NullHostApiFillsTheRecordButKeepsNoHost) {
    FillUntouched(info);
    info.hostVersion = 6;
    info.hostRevision = 0;
    EXPECT_EQ(plugin.InitPlugin(&info, nullptr), 1);
    EXPECT_EQ(info.hostVersion, 5);
    EXPECT_EQ(info.hostRevision, 0);
    EXPECT_STREQ(info.name, "DigiBooster");
    EXPECT_TRUE(BytesUntouched(&info, 20, 24));
    EXPECT_TRUE(host.registrations().empty());
    dbmtest::TempFile file(SimpleModuleBytes());
    EXPECT_EQ(Open(file.path()), nullptr);
    EXPECT_EQ(host.counts().opens, 0);
}

TEST_F(RegistrationTest, NullInfoStillKeepsTheHostApi) {
    EXPECT_EQ(plugin.InitPlugin(nullptr, host.Api()), 1);
    EXPECT_TRUE(host.registrations().empty());
    dbmtest::TempFile file(SimpleModuleBytes());
    EXPECT_NE(Open(file.path()), nullptr);
}

TEST_F(RegistrationTest, ALaterInitWithoutHostApiForgetsTheEarlierHost) {
    Init();
    EXPECT_EQ(plugin.InitPlugin(&info, nullptr), 1);
    EXPECT_EQ(Open("/nonexistent/digibooster.dbm"), nullptr);
    EXPECT_EQ(host.counts().opens, 0);
}

TEST_F(RegistrationTest, HostWithoutRegistrationEntryIsNotCalledThroughNull) {
    HostApi bare{};
    bare.version = 6;
    const HostFunction emptyTable[20] = {};
    for (const HostFunction *table : {static_cast<const HostFunction *>(nullptr), emptyTable}) {
        bare.registrationTable = table;
        FillUntouched(info);
        info.hostVersion = 6;
        info.hostRevision = 0;
        EXPECT_EQ(plugin.InitPlugin(&info, &bare), 1);
        EXPECT_STREQ(info.name, "DigiBooster");
    }
}

TEST_F(RegistrationTest, FormatNameIsTheSameBeforeAndAfterInit) {
    const char *before = plugin.GetFormatName();
    EXPECT_STREQ(before, "DigiBooster");
    Init();
    EXPECT_EQ(plugin.GetFormatName(), before);
    plugin.ClosePlugin();
    EXPECT_STREQ(plugin.GetFormatName(), "DigiBooster");
}

} // namespace
} // namespace plugintest
