// --stems: one WAV per channel, rendered along the course the mix took (the other channels
// muted, the same length and fade-out).
#pragma once

#include "host/dbmplay/audio_output.h"
#include "host/dbmplay/song_renderer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbmplay {

// Renders the stem of every channel of module into folder (track01.wav, track02.wav, ...)
// along plan, the result of the mix's render; written receives each finished stem, to be put
// into place by its Commit. stopped tells whether to give up between two blocks. False with
// error set at the first stem that cannot be written (empty when stopped); the stem begun
// then is abandoned.
bool WriteStems(const std::string &folder, const Module &module, const RenderSettings &settings,
                const RenderResult &plan, const std::function<bool()> &stopped,
                std::vector<std::unique_ptr<AudioOutput>> &written, std::string &error);

} // namespace dbmplay
