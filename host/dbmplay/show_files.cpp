/*
 * Prints module information and patterns for each input in turn, without making a player. ShowFile
 * opens the module, collects the length of every song before printing the information, then prints
 * the patterns. A failed input sets the status to 1 and the loop carries on.
 */
#include "host/dbmplay/show_files.h"

#include "host/dbmplay/complain.h"
#include "host/dbmplay/module_file.h"
#include "host/dbmplay/module_info.h"

#include <iostream>

namespace dbmplay {

namespace {

// --info and --patterns for one input; false when it failed.
bool ShowFile(const Options &options, const std::string &input) {
    std::vector<int> sampleWidths;
    ModuleHandle module = OpenModule(options, input, Complain, &sampleWidths);
    if (!module) return false;
    if (options.info) {
        // One entry per song, filled in place by the loop below; s is the 0-based song number.
        std::vector<SongLengthInfo> lengths(dbmod_song_count(module.get()));
        for (size_t s = 0; s < lengths.size(); ++s) {
            dbmod_song_length(module.get(), static_cast<int>(s), options.rate, &lengths[s].frames,
                              &lengths[s].end);
        }
        PrintModuleInfo(std::cout, input, module.get(), sampleWidths, lengths, options.rate);
    }
    if (options.patterns) {
        // An empty line parts the two listings only when both are printed.
        if (options.info) std::cout << "\n";
        PrintPatterns(std::cout, module.get());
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
