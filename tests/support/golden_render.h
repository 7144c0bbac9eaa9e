// Renders a golden case the way the audio stream plays a module: CreatePlayer at 44100 Hz
// with a 44100-frame buffer, SetAmplification(16), then RenderFrames until the frames are
// complete, asking again for the frames a stopped player leaves out. With peaks set, the
// player measures channel peaks while it renders (which must not change the output).
#pragma once

#include "host/standin/host_standin.h"
#include "player/player.h"
#include "plugin/module_file_load.h"
#include "tests/support/golden_modules.h"

#include <cstdint>
#include <vector>

namespace dbmtest {

// The interleaved 16-bit output of the case; empty when the module does not load or the
// player cannot be created. chunkFrames is the size of each request.
inline std::vector<int16_t> RenderGolden(const GoldenCase &golden, uint32_t chunkFrames = 4096,
                                         bool peaks = false) {
    standin::HostStandIn host;
    host.SetRealFilesAllowed(false);
    host.AddFile("golden.dbm", BuildModule(golden.desc));
    standin::ScopedHost scope(host);
    int32_t error = 0;
    Module *module = LoadModule("golden.dbm", &error, nullptr);
    if (module == nullptr) return {};
    Player *player = CreatePlayer(module, 44100, 44100);
    std::vector<int16_t> out;
    if (player != nullptr) {
        SetAmplification(player, 16);
        if (peaks) SetPeakMetering(player, 1);
        if (golden.song != 0) SetPosition(player, golden.song, 0, 0);
        std::vector<int16_t> block(size_t(chunkFrames) * 2);
        uint32_t done = 0;
        while (done < golden.frames) {
            const uint32_t ask =
                golden.frames - done < chunkFrames ? golden.frames - done : chunkFrames;
            const uint32_t got = RenderFrames(player, ask, block.data());
            out.insert(out.end(), block.begin(), block.begin() + ptrdiff_t(got) * 2);
            done += got;
        }
        DestroyPlayer(player);
    }
    FreeModule(module);
    return out;
}

} // namespace dbmtest
