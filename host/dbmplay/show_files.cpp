#include "host/dbmplay/show_files.h"

#include "host/dbmplay/audio_output.h"
#include "host/dbmplay/complain.h"
#include "host/dbmplay/module_file.h"
#include "host/dbmplay/module_info.h"
#include "host/dbmplay/song_renderer.h"

#include <iostream>

namespace dbmplay {

namespace {

// --info and --patterns for one input; false when it failed.
bool ShowFile(const Options &options, const std::string &input) {
    std::vector<int> sampleWidths;
    ModulePtr module = OpenModule(options, input, Complain, &sampleWidths);
    if (!module) return false;
    if (options.info) {
        std::vector<SongLength> lengths(module->songCount);
        for (int s = 0; s < module->songCount; ++s) {
            RenderSettings each = RenderSettingsFor(options);
            each.maxFrames = options.format == FileFormat::Wav ? kMaxWavFrames : 0;
            each.song = s;
            each.start = 0;
            each.loops = 1;
            each.seconds.reset();
            MeasureSong(*module, each, lengths[s]);
        }
        PrintModuleInfo(std::cout, input, *module, sampleWidths, lengths, options.rate);
    }
    if (options.patterns) {
        if (options.info) std::cout << "\n";
        PrintPatterns(std::cout, *module);
    }
    std::cout.flush();
    return true;
}

} // namespace

int ShowFiles(const Options &options) {
    int status = 0;
    bool first = true;
    for (const std::string &input : options.files) {
        if (!first) std::cout << "\n";
        first = false;
        if (!ShowFile(options, input)) status = 1;
    }
    return status;
}

} // namespace dbmplay
