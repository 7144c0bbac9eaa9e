/*
 * Turns the options and an input name into the paths a render writes, and finds two inputs whose
 * paths coincide. TargetClash builds its targets with OutputPathFor and StemFolderFor, the same
 * functions RenderFile uses, so a change to either naming rule reaches the check as well. Nothing
 * here creates a file or folder.
 */
#include "host/dbmplay/output_paths.h"

#include <filesystem>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace dbmplay {

std::string OutputPathFor(const Options &options, const std::string &input) {
    if (options.output == "-") return "-";
    const char *extension = FormatExtension(options.format);
    fs::path name = fs::path(input).filename().replace_extension(extension);
    // Without an output name the audio goes beside its input: songs/a.dbm stays in songs and only
    // its extension changes.
    if (options.output.empty()) return fs::path(input).replace_extension(extension);
    if (NamesFolder(options.output)) return (fs::path(options.output) / name).string();
    return options.output;
}

std::string StemFolderFor(const Options &options, const std::string &input) {
    fs::path folder(options.stems);
    if (options.files.size() > 1) folder /= fs::path(input).stem();
    return folder.string();
}

bool SameFile(const std::string &a, const std::string &b) {
    std::error_code code;
    // The error_code form does not throw; an output that does not exist yet gives false.
    return fs::equivalent(a, b, code);
}

std::string TargetClash(const Options &options) {
    std::map<std::string, std::string> owners; // target, as an absolute path -> input
    for (const std::string &input : options.files) {
        std::vector<std::string> targets;
        std::string audio = OutputPathFor(options, input);
        // Standard output is no target, so inputs sharing it do not clash here.
        if (audio != "-") targets.push_back(audio);
        if (!options.stems.empty()) targets.push_back(StemFolderFor(options, input));
        for (const std::string &target : targets) {
            std::error_code code;
            std::string key = fs::weakly_canonical(fs::absolute(target), code).string();
            if (code) key = fs::absolute(target).lexically_normal().string();
            auto [at, added] = owners.emplace(key, input);
            if (!added) {
                std::string clash = at->second;
                clash.append(" and ").append(input).append(" would both write ").append(target);
                return clash;
            }
        }
    }
    return {};
}

} // namespace dbmplay
