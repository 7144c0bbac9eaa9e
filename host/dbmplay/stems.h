// --stems: one WAV per channel, rendered along the course the mix took (the other channels
// muted, the same length and fade-out).
#pragma once

#include "host/dbmplay/audio_output.h"
#include "host/dbmplay/dbmod_handles.h"
#include "host/dbmplay/options.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbmplay {

// Renders the stem of every track of module into folder (track01.wav, track02.wav, ...): the
// mix's render with the options' settings and every other track muted, frames long (the
// mix's length). written receives each finished stem, to be put into place by its Commit.
// stopped tells whether to give up between two blocks. False with error set at the first stem
// that cannot be written (empty when stopped); the stem begun then is abandoned.
bool WriteStems(const std::string &folder, const dbmod_module *module, const Options &options,
                int64_t frames, const std::function<bool()> &stopped,
                std::vector<std::unique_ptr<AudioOutput>> &written, std::string &error);

} // namespace dbmplay
