// Drives digibooster.oxp through its exports as a host does: every test loads its own copy of
// the plugin file with dlopen (so no state carries over from another test) and talks to it
// through a host stand-in over real files.
#pragma once

#include "host/oxphost/plugin_library.h"
#include "host/standin/host_standin.h"
#include "plugin/stream.h"
#include "tests/support/dbm_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plugintest {

// One private copy of the plugin file, loaded as oxphost loads a plugin (RTLD_NOW |
// RTLD_LOCAL), with its seven exports.
class LoadedPlugin : public oxphost::PluginExports {
  public:
    LoadedPlugin() {
        char path[] = "/tmp/digibooster-test-XXXXXX.oxp";
        int fd = mkstemps(path, 4);
        if (fd < 0) {
            ADD_FAILURE() << "cannot create a copy of " << DBM_PLUGIN_PATH;
            return;
        }
        close(fd);
        std::filesystem::copy_file(DBM_PLUGIN_PATH, path,
                                   std::filesystem::copy_options::overwrite_existing);
        bool loaded = library_.Load(path);
        std::filesystem::remove(path);
        if (!loaded) {
            ADD_FAILURE() << "dlopen " << DBM_PLUGIN_PATH << ": " << library_.error();
            return;
        }
        for (const std::string &name : library_.missing())
            ADD_FAILURE() << "missing export " << name;
        static_cast<oxphost::PluginExports &>(*this) = library_.exports();
    }

    bool loaded() const { return library_.complete(); }

  private:
    oxphost::PluginLibrary library_;
};

// A byte that marks memory the plugin must leave alone.
constexpr uint8_t kUntouched = 0xA5;

template <typename Record>
void FillUntouched(Record &record) {
    std::memset(static_cast<void *>(&record), kUntouched, sizeof record);
}

inline bool BytesUntouched(const void *record, size_t from, size_t to) {
    const uint8_t *bytes = static_cast<const uint8_t *>(record);
    for (size_t i = from; i < to; ++i) {
        if (bytes[i] != kUntouched) return false;
    }
    return true;
}

inline dbmtest::Bytes SimpleModuleBytes() {
    return dbmtest::BuildModule(dbmtest::MakeSimpleModule());
}

// The fixture: a fresh plugin, a stand-in host (API 6) made current, and helpers to open and
// pull streams. Streams left open at the end of a test are closed by the fixture.
class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin.loaded()); }
    void TearDown() override {
        for (StreamState *stream : streams_)
            plugin.CloseStream(stream);
    }

    // InitPlugin on a host of the given version, with the stand-in's API.
    int32_t Init(int32_t hostVersion = 6, int32_t hostRevision = 0) {
        FillUntouched(info);
        info.hostVersion = hostVersion;
        info.hostRevision = hostRevision;
        return plugin.InitPlugin(&info, host.Api());
    }

    // Opens path with a zero request carrying adapter; the stream is closed at TearDown.
    StreamState *Open(const std::string &path, const char *adapter = nullptr) {
        StreamRequest request{};
        request.adapter = adapter;
        StreamState *stream = plugin.OpenStream(path.c_str(), &request);
        if (stream != nullptr) streams_.push_back(stream);
        return stream;
    }

    // Closes a stream opened by Open before TearDown would.
    void Close(StreamState *stream) {
        plugin.CloseStream(stream);
        std::erase(streams_, stream);
    }

    struct Pulled {
        std::vector<int16_t> samples; // framesDone frames
        uint32_t framesDone = 0;
        int32_t endOfStream = 0;
    };

    // One StreamSamples call for frames frames.
    Pulled Pull(StreamState *stream, uint32_t frames) {
        std::vector<int16_t> buffer(static_cast<size_t>(frames) * 2 + 2);
        SampleRequest request{buffer.data(), frames, 0xDEAD, 0x77};
        EXPECT_EQ(plugin.StreamSamples(stream, &request), 0);
        Pulled pulled;
        pulled.framesDone = request.framesDone;
        pulled.endOfStream = request.endOfStream;
        EXPECT_LE(request.framesDone, frames);
        buffer.resize(static_cast<size_t>(std::min(request.framesDone, frames)) * 2);
        pulled.samples = std::move(buffer);
        return pulled;
    }

    // frames frames in calls of block frames, all delivered.
    std::vector<int16_t> PullAll(StreamState *stream, uint32_t frames, uint32_t block) {
        std::vector<int16_t> all;
        while (frames > 0) {
            uint32_t want = std::min(frames, block);
            Pulled pulled = Pull(stream, want);
            EXPECT_EQ(pulled.framesDone, want);
            if (pulled.framesDone != want) break;
            all.insert(all.end(), pulled.samples.begin(), pulled.samples.end());
            frames -= want;
        }
        return all;
    }

    LoadedPlugin plugin;
    standin::HostStandIn host{6};
    standin::ScopedHost scope{host};
    PluginInfo info{};

  private:
    std::vector<StreamState *> streams_;
};

} // namespace plugintest
