// ReadHostFileFully, the one reading rule of the loader and the stream's probe: it reads on
// until the request is met or a read delivers nothing, and a count above what was asked
// counts as what was asked.
#include "plugin/host_file_source.h"
#include "plugin/host_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The counts the scripted host's reads return, in turn; each delivery fills with 'x'.
std::vector<int32_t> *gScript = nullptr;
int gFile = 0;

int32_t ScriptedRead(void *, void *buffer, int32_t length) {
    if (gScript->empty()) return 0;
    const int32_t result = gScript->front();
    gScript->erase(gScript->begin());
    if (result > 0) std::memset(buffer, 'x', size_t(result < length ? result : length));
    return result;
}

struct ReadCase {
    const char *name;
    std::vector<int32_t> script;
    int32_t length;
    int32_t expected;
};

class ReadHostFileFully : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadHostFileFully, ReadsOnAndCountsNoMoreThanAsked) {
    const ReadCase &c = GetParam();
    HostFunction fileTable[4] = {};
    fileTable[3] = reinterpret_cast<HostFunction>(ScriptedRead);
    HostApi api{};
    api.version = 6;
    api.fileTable = fileTable;
    const PluginHost saved = gPluginHost;
    gPluginHost.api = &api;
    std::vector<int32_t> script = c.script;
    gScript = &script;
    char buffer[16] = {};
    EXPECT_EQ(::ReadHostFileFully(&gFile, buffer, c.length), c.expected);
    gPluginHost = saved;
    gScript = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    HostServices, ReadHostFileFully,
    ::testing::Values(ReadCase{"Whole", {8}, 8, 8}, ReadCase{"InPieces", {3, 1, 4}, 8, 8},
                      ReadCase{"EndsShort", {3, 0, 5}, 8, 3}, ReadCase{"FailsAtOnce", {-1}, 8, 0},
                      ReadCase{"ClaimsMoreThanAsked", {100}, 8, 8},
                      ReadCase{"ClaimsMoreAfterAPiece", {2, 50}, 8, 8}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

} // namespace
