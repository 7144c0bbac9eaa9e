/*
 * Renders the module once per track, with a new player and output file each time, so no player
 * state carries over between stems. Blocks flow through a sink that checks for a stop before each
 * write. Finished files collect in written, which keeps the earlier stems after a failure.
 */
#include "host/dbmplay/stems.h"

#include "host/dbmplay/player_settings.h"
#include "host/dbmplay/song_render.h"
#include "host/dbmplay/text_format.h"

#include <filesystem>

namespace dbmplay {

bool WriteStems(const std::string &folder, const dbmod_module *module, const Options &options,
                int64_t frames, const std::function<bool()> &stopped,
                std::vector<std::unique_ptr<AudioOutput>> &written, std::string &error) {
    int tracks = dbmod_track_count(module);
    for (int track = 0; track < tracks; ++track) {
        std::string path =
            (std::filesystem::path(folder) / Printf("track%02d.wav", track + 1)).string();
        PlayerHandle player = MakePlayer(module, options, error);
        if (!player) return false;
        // With 4 tracks, the pass for track 1 sets the mute flags 1, 0, 1, 1.
        for (int other = 0; other < tracks; ++other)
            dbmod_mute_track(player.get(), other, other == track ? 0 : 1);
        dbmod_set_length(player.get(), frames);
        std::unique_ptr<AudioOutput> output =
            AudioOutput::Open(path, FileFormat::Wav, options.rate, error);
        if (!output) return false;
        BlockSink sink = [&](const int16_t *samples, size_t count) {
            return !stopped() && output->Write(samples, count);
        };
        RenderRequest request;
        request.sink = &sink;
        RenderOutcome outcome;
        if (!RenderPlayer(player.get(), request, outcome, error)) {
            // The sink returns false both for a stop and for a failed write, so the stop is tested
            // first; without a write error, RenderPlayer's own message stands.
            if (stopped()) {
                error.clear();
            } else if (!output->WriteError().empty()) {
                error = output->WriteError();
            }
            output->Abandon();
            return false;
        }
        if (!output->Finish(error)) return false;
        written.push_back(std::move(output));
    }
    return true;
}

} // namespace dbmplay
