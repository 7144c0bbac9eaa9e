// Helpers of the dbmplay tests: a scratch folder per test, dbmplay run as a process, WAV
// parsing, writer-built fixture modules, and the engine rendering the same module in
// process as the reference the program's output must match.
#pragma once

#include "host/standin/host_standin.h"
#include "lib/dbmod.h"
#include "player/player.h"
#include "plugin/module_file_load.h"
#include "tests/support/dbm_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef DBM_TEST_EMULATOR
#define DBM_TEST_EMULATOR ""
#endif

namespace dbmplaytest {

namespace fs = std::filesystem;
using dbmtest::Bytes;
using dbmtest::CellSpec;
using dbmtest::ModuleSpec;

constexpr int64_t kRowFrames = 5292; // speed 6, tempo 125, 44100 Hz

inline Bytes ReadBytes(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const fs::path &path) {
    Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline void WriteBytes(const fs::path &path, const Bytes &bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

struct RunResult {
    int status = -1; // exit status, -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

inline std::string Quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted.append("'\\''");
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

// A shell command line: the emulator (in a cross build), then the words.
inline std::string Command(const std::vector<std::string> &words) {
    std::string command = DBM_TEST_EMULATOR;
    for (const std::string &word : words) {
        command.push_back(' ');
        command.append(word);
    }
    return command;
}

// The files under folder whose names say they are dbmplay's temporaries: it writes a file as
// ".NAME.dbmplay-..." beside its target until the file is complete.
inline std::vector<std::string> Temporaries(const fs::path &folder) {
    std::vector<std::string> found;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".dbmplay-") != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// A folder of its own for every test, removed afterwards.
class DbmplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name) {
            if (c == '/') c = '_';
        }
        dir_ = fs::temp_directory_path() / ("dbmplay-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const std::string &name) const { return dir_ / name; }

    // Writes the described module into the folder and returns its path.
    std::string Module(const ModuleSpec &desc, const std::string &name = "song.dbm") const {
        WriteBytes(Path(name), dbmtest::BuildModule(desc));
        return Path(name).string();
    }

    // Runs dbmplay with the arguments; standard input is empty.
    RunResult Run(const std::vector<std::string> &arguments) const {
        fs::path out = dir_ / ".stdout";
        fs::path err = dir_ / ".stderr";
        std::vector<std::string> words = {Quote(DBMPLAY_PROGRAM)};
        for (const std::string &argument : arguments)
            words.push_back(Quote(argument));
        words.push_back("</dev/null");
        words.push_back(">");
        words.push_back(Quote(out.string()));
        words.push_back("2>");
        words.push_back(Quote(err.string()));
        std::string command = Command(words);
        int raw = std::system(command.c_str());
        RunResult result;
        if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
        result.out = ReadText(out);
        result.err = ReadText(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    fs::path dir_;
};

// A parsed 16-bit PCM stereo WAV file.
struct Wav {
    bool valid = false;
    uint32_t rate = 0;
    std::vector<int16_t> samples; // interleaved
    size_t frames() const { return samples.size() / 2; }
};

inline uint32_t Little(const Bytes &bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

// Parses the 44-byte header dbmplay writes and checks every field of it.
inline Wav ParseWav(const Bytes &bytes) {
    Wav wav;
    if (bytes.size() < 44) {
        ADD_FAILURE() << "a WAV file of " << bytes.size() << " bytes";
        return wav;
    }
    std::string text(bytes.begin(), bytes.begin() + 44);
    uint32_t dataBytes = Little(bytes, 40, 4);
    EXPECT_EQ(text.substr(0, 4), "RIFF");
    EXPECT_EQ(Little(bytes, 4, 4), 36 + dataBytes);
    EXPECT_EQ(text.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Little(bytes, 16, 4), 16u);
    EXPECT_EQ(Little(bytes, 20, 2), 1u); // PCM
    EXPECT_EQ(Little(bytes, 22, 2), 2u); // stereo
    wav.rate = Little(bytes, 24, 4);
    EXPECT_EQ(Little(bytes, 28, 4), wav.rate * 4);
    EXPECT_EQ(Little(bytes, 32, 2), 4u);
    EXPECT_EQ(Little(bytes, 34, 2), 16u);
    EXPECT_EQ(text.substr(36, 4), "data");
    EXPECT_EQ(bytes.size(), 44u + dataBytes);
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
        wav.samples.push_back(static_cast<int16_t>(Little(bytes, at, 2)));
    }
    wav.valid = true;
    return wav;
}

inline Wav ReadWav(const fs::path &path) {
    return ParseWav(ReadBytes(path));
}

// --- fixture modules ---------------------------------------------------------------------

// A cell with a note of octave 4 (which plays a sample at its C-3 frequency).
inline CellSpec Note(uint16_t row, uint8_t track, uint8_t instrument, uint8_t note = 0) {
    CellSpec cell;
    cell.row = row;
    cell.track = track;
    cell.note = note;
    cell.octave = 4;
    cell.instrument = instrument;
    return cell;
}

inline CellSpec Effect(uint16_t row, uint8_t track, uint8_t command, uint8_t parameter) {
    CellSpec cell;
    cell.row = row;
    cell.track = track;
    cell.command1 = command;
    cell.parameter1 = parameter;
    return cell;
}

// 4 tracks at 44100 Hz. Instrument 1 plays a 2000-frame square wave once; instrument 2
// plays it with a forward loop over the whole sample, so it never ends.
inline ModuleSpec BaseModule() {
    ModuleSpec desc;
    desc.name = "fixture";
    desc.trackCount = 4;
    dbmtest::SampleSpec sample;
    sample.flags = 2;
    for (int i = 0; i < 2000; ++i)
        sample.frames.push_back((i / 50) % 2 == 0 ? 6000 : -6000);
    desc.samples = {sample};
    dbmtest::InstrumentSpec once;
    once.name = "once";
    once.c3Frequency = 44100;
    once.volume = 48;
    dbmtest::InstrumentSpec looped = once;
    looped.name = "looped";
    looped.loopStart = 0;
    looped.loopLength = 2000;
    looped.flags = 1;
    desc.instruments = {once, looped};
    desc.songs = {{"main", {0}, std::nullopt}};
    return desc;
}

inline dbmtest::PatternSpec PatternOf(uint16_t rows, std::vector<CellSpec> cells) {
    dbmtest::PatternSpec pattern;
    pattern.rowCount = rows;
    pattern.cells = std::move(cells);
    return pattern;
}

// --- in-process reference ----------------------------------------------------------------

struct Reference {
    std::vector<int16_t> samples;        // interleaved
    std::vector<PositionReport> reports; // frameOffset made absolute
};

// Renders `frames` frames of song `song` (0-based) as dbmplay does: 4096-frame requests, at
// decibels (16 unless said), asking again whenever the stopped player returns early.
inline Reference RenderReference(const ModuleSpec &desc, int64_t frames, int song = 0,
                                 uint32_t rate = 44100, int channel = -1, int decibels = 16) {
    standin::HostStandIn host;
    host.SetRealFilesAllowed(false);
    host.AddFile("reference.dbm", dbmtest::BuildModule(desc));
    standin::ScopedHost scope(host);
    Reference reference;
    int32_t error = 0;
    std::unique_ptr<::Module, void (*)(::Module *)> module(
        LoadModule("reference.dbm", &error, nullptr), [](::Module *m) { FreeModule(m); });
    if (!module) {
        ADD_FAILURE() << "the reference module does not load: " << error;
        return reference;
    }
    std::unique_ptr<Player, void (*)(Player *)> player(CreatePlayer(module.get(), rate, 4096),
                                                       [](Player *p) { DestroyPlayer(p); });
    SetAmplification(player.get(), static_cast<int16_t>(decibels));
    SetPosition(player.get(), static_cast<uint32_t>(song), 0, 0);
    if (channel >= 0) {
        for (int c = 0; c < module->trackCount; ++c)
            player->channels[c].muted = c != channel;
    }
    struct Context {
        Reference *reference;
        int64_t base;
    } context{&reference, 0};
    SetPositionCallback(
        player.get(),
        [](uintptr_t user, const PositionReport *report) {
            Context &c = *reinterpret_cast<Context *>(user); // NOLINT(performance-no-int-to-ptr)
            PositionReport copy = *report;
            copy.frameOffset = static_cast<int32_t>(c.base + report->frameOffset);
            c.reference->reports.push_back(copy);
        },
        reinterpret_cast<uintptr_t>(&context));
    std::vector<int16_t> buffer(4096 * 2);
    while (context.base < frames) {
        uint32_t request = static_cast<uint32_t>(std::min<int64_t>(4096, frames - context.base));
        uint32_t got = RenderFrames(player.get(), request, buffer.data());
        reference.samples.insert(reference.samples.end(), buffer.begin(), buffer.begin() + 2 * got);
        context.base += got;
    }
    return reference;
}

} // namespace dbmplaytest
