#include "host/dbmplay/stems.h"

#include "host/dbmplay/text_format.h"

#include <filesystem>

namespace dbmplay {

bool WriteStems(const std::string &folder, const Module &module, const RenderSettings &settings,
                const RenderResult &plan, const std::function<bool()> &stopped,
                std::vector<std::unique_ptr<AudioOutput>> &written, std::string &error) {
    for (int channel = 0; channel < module.trackCount; ++channel) {
        std::string path =
            (std::filesystem::path(folder) / Printf("track%02d.wav", channel + 1)).string();
        std::unique_ptr<AudioOutput> output =
            AudioOutput::Open(path, FileFormat::Wav, settings.rate, error);
        if (!output) return false;
        FrameSink sink = [&](const int16_t *samples, size_t frames) {
            return !stopped() && output->Write(samples, frames);
        };
        if (!RenderStem(module, settings, channel, plan, sink, error)) {
            error = stopped()                      ? std::string()
                    : output->WriteError().empty() ? error
                                                   : output->WriteError();
            output->Abandon();
            return false;
        }
        if (!output->Finish(error)) return false;
        written.push_back(std::move(output));
    }
    return true;
}

} // namespace dbmplay
