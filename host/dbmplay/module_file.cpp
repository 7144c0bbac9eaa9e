/*
 * Loads modules through the library and hands problems back as text instead of printing them.
 * OpenModule joins the steps: it runs ReadModuleFile, checks the result with SongChoiceProblem,
 * then passes the warning and after it the error to the caller's say function.
 */
#include "host/dbmplay/module_file.h"

namespace dbmplay {

ModuleHandle ReadModuleFile(const std::string &path, std::string &error, std::string &warning,
                            std::vector<int> &sampleWidths) {
    dbmod_load_report report{};
    ModuleHandle module(dbmod_load_file_report(path.c_str(), &report));
    if (!module) {
        error = report.message;
        return nullptr;
    }
    // The widths stay in step with the sample numbers because the loop stops at the first 0
    // instead of skipping it.
    for (int i = 0; i < report.sample_count && report.sample_bits[i] != 0; ++i)
        sampleWidths.push_back(report.sample_bits[i]);
    if (report.truncated != 0) warning = report.message;
    return module;
}

std::string SongChoiceProblem(const Options &options, const dbmod_module *module) {
    int songs = dbmod_song_count(module);
    if (options.song > songs) {
        return "there is no song " + std::to_string(options.song) + " (the module has " +
               std::to_string(songs) + ")";
    }
    int orders = dbmod_order_count(module, options.song - 1);
    // Orders count from 0: with 12 orders a start of 11 passes and 12 is refused.
    if (options.start >= orders) {
        return "song " + std::to_string(options.song) + " has only " + std::to_string(orders) +
               " orders (0 to " + std::to_string(orders - 1) + ")";
    }
    return {};
}

ModuleHandle OpenModule(const Options &options, const std::string &path, const Complaint &say,
                        std::vector<int> *sampleWidths) {
    std::string error;
    std::string warning;
    std::vector<int> widths;
    ModuleHandle module = ReadModuleFile(path, error, warning, widths);
    if (module) error = SongChoiceProblem(options, module.get());
    if (sampleWidths != nullptr) *sampleWidths = std::move(widths);
    if (!warning.empty()) say(path, "warning: " + warning);
    // Also reached when the file loaded but the song or start order does not exist; the loaded
    // module is then given up.
    if (!error.empty()) {
        say(path, error);
        return nullptr;
    }
    return module;
}

} // namespace dbmplay
