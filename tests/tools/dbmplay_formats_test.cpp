// dbmplay's file formats (WAV, FLAC, Ogg Vorbis, raw), its modes (play, render), options
// after the files, and several files rendered at once (-j).
#include "tests/tools/dbmplay_harness.h"

#ifdef DBM_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <algorithm>

namespace dbmplaytest {
namespace {

// Eight rows of notes on every track, different for each variant, then F00; variant 2 and
// up give track 2 an echo, so the ring-out differs too.
ModuleSpec Music(int variant) {
    ModuleSpec desc = BaseModule();
    std::vector<CellSpec> cells;
    for (uint8_t track = 0; track < 4; ++track) {
        // Track t gets its note on row t. Variant 0 uses instruments 1, 2, 1, 2 and notes 0, 4, 8,
        // 0; variant 1 uses instruments 2, 1, 2, 1 and notes 3, 7, 11, 3. Both patterns repeat
        // after four variants, so variant 4 has the cells of variant 0 and differs from it only by
        // the echo.
        cells.push_back(Note(static_cast<uint16_t>(track), track, 1 + (track + variant) % 2,
                             static_cast<uint8_t>((variant * 3 + track * 4) % 12)));
    }
    // Stops the song on the last of the 8 rows. It is needed because instrument 2 loops for ever;
    // the cell is free, as the notes end at row 3.
    cells.push_back(Effect(7, 1, 15, 0x00));
    desc.patterns = {PatternOf(8, cells)};
    for (dbmtest::InstrumentSpec &instrument : desc.instruments)
        instrument.volume = 20;
    if (variant >= 2) {
        dbmtest::DspeSpec dspe;
        // One entry per track, counted from 0, so the 1 selects track 2.
        dspe.mask = {0, 1, 0, 0};
        desc.dspe = dspe;
    }
    return desc;
}

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

using Formats = DbmplayTest;

TEST_F(Formats, AnExtensionOfRawWritesRawSamples) {
    std::string module = Module(Music(0));
    ASSERT_EQ(Run({"-q", "-o", Path("out.wav").string(), module}).status, 0);
    RunResult run = Run({"-q", "-o", Path("out.raw").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes wav = ReadBytes(Path("out.wav"));
    // Raw output is the WAV's data without the 44-byte header. Comparing two separate runs relies
    // on a render giving the same samples each time.
    EXPECT_EQ(ReadBytes(Path("out.raw")), Bytes(wav.begin() + 44, wav.end()));
}

#ifdef DBM_HAVE_SNDFILE

// A file decoded by libsndfile.
struct Decoded {
    // Stays false when the file cannot be opened, so callers assert it before they look at the
    // rest.
    bool valid = false;
    // Must be zeroed: libsndfile expects a format of 0 when it opens a file for reading, and fills
    // the fields in itself.
    SF_INFO info{};
    std::vector<int16_t> samples; // interleaved
};

Decoded Decode(const fs::path &path) {
    Decoded decoded;
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &decoded.info);
    if (file == nullptr) {
        // There is no handle after a failed open, and a null one asks libsndfile for the error of
        // the last sf_open.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return decoded;
    }
    // A frame holds one sample for each channel, so a stereo file needs twice its frame count.
    decoded.samples.resize(static_cast<size_t>(decoded.info.frames * decoded.info.channels));
    // The readf call counts frames, not single samples, so it takes info.frames while the buffer
    // was sized in samples.
    sf_count_t got = sf_readf_short(file, decoded.samples.data(), decoded.info.frames);
    EXPECT_EQ(got, decoded.info.frames);
    sf_close(file);
    decoded.valid = true;
    return decoded;
}

TEST_F(Formats, FlacDecodesToExactlyTheSamplesOfTheWav) {
    std::string module = Module(Music(2));
    ASSERT_EQ(Run({"-q", "-o", Path("out.wav").string(), module}).status, 0);
    Wav wav = ReadWav(Path("out.wav"));
    ASSERT_TRUE(wav.valid);
    // Eight rows are 8 x 5292 = 42336 frames. A longer file proves that the ring-out of variant 2
    // is part of the comparison below.
    ASSERT_GT(wav.frames(), 8u * kRowFrames); // the echo rings on after the song

    // By the extension of -o, and by --format into a folder.
    RunResult run = Run({"-q", "-o", Path("out.flac").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    // The folder does not exist yet; dbmplay makes it and names the file after song.dbm.
    run = Run({"-q", "--format", "flac", "-o", Path("folder").string() + "/", module});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char *name : {"out.flac", "folder/song.flac"}) {
        Decoded flac = Decode(Path(name));
        ASSERT_TRUE(flac.valid) << name;
        EXPECT_EQ(flac.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << name;
        EXPECT_EQ(flac.info.channels, 2) << name;
        EXPECT_EQ(flac.info.samplerate, 44100) << name;
        // FLAC is lossless at 16 bits, so the samples must be equal one by one; comparing the
        // vectors covers the length too.
        EXPECT_EQ(flac.samples, wav.samples) << name;
    }
}

TEST_F(Formats, OggVorbisHasTheLengthAndChannelsOfTheWav) {
    std::string module = Module(Music(1));
    ASSERT_EQ(Run({"-q", "--rate", "22050", "-o", Path("out.wav").string(), module}).status, 0);
    Wav wav = ReadWav(Path("out.wav"));
    // Without -o, --render puts the file beside the module, with the extension of the chosen
    // format. A rate other than the default shows that --rate reaches the encoder.
    RunResult run = Run({"-q", "--rate", "22050", "--render", "--format", "ogg", module});
    ASSERT_EQ(run.status, 0) << run.err;
    Decoded ogg = Decode(Path("song.ogg"));
    ASSERT_TRUE(ogg.valid);
    EXPECT_EQ(ogg.info.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    EXPECT_EQ(ogg.info.channels, 2);
    EXPECT_EQ(ogg.info.samplerate, 22050);
    // Vorbis codes in blocks, so the length agrees only if the end of the stream is marked to the
    // exact frame.
    EXPECT_EQ(ogg.info.frames, static_cast<sf_count_t>(wav.frames()));
    // Lossy, but the same music: sound where the WAV has sound.
    int peak = 0;
    for (int16_t sample : ogg.samples)
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    // The samples cannot be compared after lossy coding; the threshold only rules out silence.
    EXPECT_GT(peak, 1000);
}

TEST_F(Formats, EncodedFormatsDoNotGoToStandardOutput) {
    // Standard output itself is a valid target for -o, as the message says of WAV and raw; it is
    // the pairing with an encoded format that is a usage error.
    RunResult run = Run({"-q", "--format", "flac", "-o", "-", Module(Music(0))});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "dbmplay: FLAC cannot be written to standard output; use -o FILE, or WAV "
                       "or raw\nTry 'dbmplay --help' for more information.\n");
}

#else

// Takes the place of the decoding tests in a build without the library. The format is refused as a
// usage error, and no empty file may be left behind.
TEST_F(Formats, FlacAndOggNeedLibsndfile) {
    RunResult run = Run({"-q", "-o", Path("out.flac").string(), Module(Music(0))});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "dbmplay: this dbmplay is built without FLAC output (it needs "
                       "libsndfile)\nTry 'dbmplay --help' for more information.\n");
    EXPECT_FALSE(fs::exists(Path("out.flac")));
}

#endif

using Modes = DbmplayTest;

TEST_F(Modes, PlayingWritesNoFile) {
    std::string module = Module(Music(0));
    // No sound server there: nothing reaches the speakers of the machine the tests run on.
    const char *saved = std::getenv("PULSE_SERVER");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    std::string previous = saved != nullptr ? saved : "";
    // Set in the test's own environment, which the dbmplay process started by Run inherits.
    setenv("PULSE_SERVER", ("unix:" + Path("no-server-here").string()).c_str(), 1);
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"-q", module}, {"-q", "--song", "1", module}}) {
        RunResult run = Run(arguments);
        // These checks must not be ASSERT ones: a return from here would skip the restoring of
        // PULSE_SERVER below.
        EXPECT_EQ(run.status, 1);
#ifdef DBMPLAY_LIVE
        EXPECT_NE(run.err.find("cannot play: no sound server"), std::string::npos) << run.err;
#else
        EXPECT_NE(run.err.find("cannot play"), std::string::npos) << run.err;
#endif
    }
    // An unset variable is not the same as an empty one, so the pointer decides, not the saved
    // text. Later tests in this process see the environment as it was.
    if (saved != nullptr) {
        setenv("PULSE_SERVER", previous.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
    for (const char *name : {"song.wav", "song.raw", "song.flac", "song.ogg"})
        EXPECT_FALSE(fs::exists(Path(name))) << name;
}

TEST_F(Modes, OptionsMayComeAfterTheFiles) {
    std::string module = Module(Music(1));
    ASSERT_EQ(Run({"-q", "--amp", "20", "-o", Path("before.wav").string(), module}).status, 0);
    // The same options as above, now behind the module; the bytes must match, and the empty
    // standard error shows that even the last -q is obeyed.
    RunResult run = Run({module, "-o", Path("after.wav").string(), "--amp", "20", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadBytes(Path("after.wav")), ReadBytes(Path("before.wav")));
    // `--` ends the options: what follows is a file, whatever it looks like.
    run = Run({"-q", "--render", "--", "-q"});
    EXPECT_EQ(run.status, 1);
    // The message names -q as a file, which proves that it was not taken as the option again.
    EXPECT_TRUE(Has(run.err, "dbmplay: -q: cannot be opened")) << run.err;
}

using Jobs = DbmplayTest;

TEST_F(Jobs, SeveralAtOnceWriteTheFilesOfOneAtATime) {
    std::vector<std::string> inputs;
    // Six files for four jobs, so some must wait for a job to become free.
    for (int variant = 0; variant < 6; ++variant) {
        std::string name = "m" + std::to_string(variant) + ".dbm";
        inputs.push_back(Module(Music(variant), name));
    }
    // Renders all inputs with the given number of jobs into folders of its own. No -q here, since
    // the summary lines on standard error are checked below.
    auto render = [&](const std::string &jobs, const std::string &folder) {
        std::vector<std::string> arguments = {"-j",      jobs,
                                              "--stems", Path(folder + "-stems").string(),
                                              "-o",      Path(folder).string() + "/"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        return Run(arguments);
    };
    RunResult one = render("1", "one");
    ASSERT_EQ(one.status, 0) << one.err;
    RunResult four = render("4", "four");
    ASSERT_EQ(four.status, 0) << four.err;
    for (int variant = 0; variant < 6; ++variant) {
        std::string stem = "m" + std::to_string(variant);
        Bytes single = ReadBytes(Path("one/" + stem + ".wav"));
        // More than a bare header, so that two empty results cannot pass as equal.
        ASSERT_GT(single.size(), 44u) << stem;
        EXPECT_EQ(ReadBytes(Path("four/" + stem + ".wav")), single) << stem;
        for (const char *track : {"track01.wav", "track02.wav", "track03.wav", "track04.wav"}) {
            EXPECT_EQ(ReadBytes(Path("four-stems/" + stem + "/" + track)),
                      ReadBytes(Path("one-stems/" + stem + "/" + track)))
                << stem << " " << track;
        }
        // One summary line per file either way; one at a time keeps the order of the inputs.
        EXPECT_TRUE(Has(four.err, inputs[variant] + " -> ")) << four.err;
        // Only the run with one job has a fixed order; with four, the lines come as the files
        // finish, so there only their presence is checked.
        size_t at = one.err.find(inputs[variant] + " -> ");
        ASSERT_NE(at, std::string::npos) << one.err;
        if (variant > 0) {
            // The previous input's line was asserted present in the round before, so this search
            // finds it.
            EXPECT_GT(at, one.err.find(inputs[variant - 1] + " -> "));
        }
    }
}

TEST_F(Jobs, AFailedFileFailsTheBatchAndTheOthersAreWritten) {
    std::string good = Module(Music(0), "good.dbm");
    WriteBytes(Path("bad.dbm"), Bytes{'x'});
    RunResult run = Run({"-q", "-j", "3", "--render", Path("bad.dbm").string(), good,
                         Module(Music(1), "other.dbm")});
    EXPECT_EQ(run.status, 1);
    // The whole output is compared: under -q the two good files add nothing, and the failure is
    // reported once.
    EXPECT_EQ(run.err, "dbmplay: " + Path("bad.dbm").string() + ": not a DigiBooster module\n");
    EXPECT_TRUE(fs::exists(Path("good.wav")));
    EXPECT_TRUE(fs::exists(Path("other.wav")));
    EXPECT_FALSE(fs::exists(Path("bad.wav")));
}

} // namespace
} // namespace dbmplaytest
