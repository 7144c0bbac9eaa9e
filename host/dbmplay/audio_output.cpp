#include "host/dbmplay/audio_output.h"

#include "host/dbmplay/optional_libraries.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbmplay {

namespace {

void PutLittle(std::vector<uint8_t> &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool Encoded(FileFormat format) {
    return format == FileFormat::Flac || format == FileFormat::Ogg;
}

} // namespace

std::vector<uint8_t> WavHeader(uint32_t rate, uint64_t frames) {
    uint64_t dataBytes = frames * 4;
    if (dataBytes > 0xFFFFFFFFull - 36) dataBytes = 0xFFFFFFFFull - 36;
    std::vector<uint8_t> header;
    header.reserve(44);
    auto text = [&](const char *four) { header.insert(header.end(), four, four + 4); };
    text("RIFF");
    PutLittle(header, static_cast<uint32_t>(36 + dataBytes), 4);
    text("WAVE");
    text("fmt ");
    PutLittle(header, 16, 4); // format chunk size
    PutLittle(header, 1, 2);  // PCM
    PutLittle(header, 2, 2);  // channels
    PutLittle(header, rate, 4);
    PutLittle(header, rate * 4, 4); // bytes per second
    PutLittle(header, 4, 2);        // bytes per frame
    PutLittle(header, 16, 2);       // bits per sample
    text("data");
    PutLittle(header, static_cast<uint32_t>(dataBytes), 4);
    return header;
}

std::unique_ptr<AudioOutput> AudioOutput::Open(const std::string &path, FileFormat format,
                                               uint32_t rate, std::string &error) {
    std::unique_ptr<AudioOutput> output(new AudioOutput());
    output->path_ = path;
    output->format_ = format;
    output->rate_ = rate;
    if (path == "-") {
        if (Encoded(format)) {
            error = "FLAC and Ogg cannot be written to standard output";
            return nullptr;
        }
        output->file_ = stdout;
        // Standard output redirected to a regular file (not appended to) can be patched in
        // place like any file; a pipe or a device gets the whole WAV when it is finished.
        struct stat info {};
        int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
        output->seekable_ = ::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode) &&
                            flags >= 0 && (flags & O_APPEND) == 0 && at >= 0;
        output->start_ = static_cast<long>(at);
    } else {
        struct stat info {};
        bool existed = ::stat(path.c_str(), &info) == 0;
        bool regular = !existed || S_ISREG(info.st_mode);
        if (Encoded(format)) {
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) {
                error = "cannot create " + path + ": " + std::strerror(errno);
                return nullptr;
            }
            output->removable_ = regular;
            if (!output->OpenEncoded(fd, format, error)) {
                if (regular) std::remove(path.c_str());
                return nullptr;
            }
            return output;
        }
        output->file_ = std::fopen(path.c_str(), "wb");
        if (output->file_ == nullptr) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        output->ownsFile_ = true;
        output->removable_ = regular;
        output->seekable_ = regular;
    }
    // A WAV header needs the length: a file is patched at the end, anything else (standard
    // output, a pipe, a device) gets the whole WAV at once when it is finished.
    bool raw = format == FileFormat::Raw;
    output->buffered_ = !raw && !output->seekable_;
    if (!raw && !output->buffered_) {
        std::vector<uint8_t> header = WavHeader(rate, 0);
        if (!output->WriteBytes(header.data(), header.size())) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            output->Abandon();
            return nullptr;
        }
    }
    return output;
}

#ifdef DBM_HAVE_SNDFILE

bool AudioOutput::OpenEncoded(int fd, FileFormat format, std::string &error) {
    const SndfileFunctions *sndfile = Sndfile(error);
    if (sndfile == nullptr) {
        error = "cannot create " + path_ + ": " + error;
        ::close(fd);
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_);
    info.channels = 2;
    info.format = format == FileFormat::Flac ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_16)
                                             : (SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    SNDFILE *file = sndfile->openFd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        error = "cannot create " + path_ + ": " + sndfile->strerror(nullptr);
        ::close(fd);
        return false;
    }
    sndfile_ = sndfile;
    encoder_ = file;
    return true;
}

bool AudioOutput::FinishEncoded() {
    SNDFILE *file = static_cast<SNDFILE *>(encoder_);
    encoder_ = nullptr;
    int code = sndfile_->close(file);
    if (code != 0 && encoderError_.empty()) encoderError_ = sndfile_->errorNumber(code);
    return code == 0;
}

#else

bool AudioOutput::OpenEncoded(int fd, FileFormat, std::string &error) {
    ::close(fd);
    error = "cannot create " + path_ + ": this dbmplay is built without FLAC and Ogg output";
    return false;
}

bool AudioOutput::FinishEncoded() {
    encoder_ = nullptr;
    sndfile_ = nullptr;
    return false;
}

#endif

AudioOutput::~AudioOutput() {
    if (file_ != nullptr || encoder_ != nullptr) Abandon();
}

bool AudioOutput::WriteBytes(const uint8_t *bytes, size_t count) {
    if (failed_) return false;
    if (buffered_) {
        memory_.insert(memory_.end(), bytes, bytes + count);
        return true;
    }
    if (std::fwrite(bytes, 1, count, file_) != count) {
        failed_ = true;
        failedErrno_ = errno;
    }
    return !failed_;
}

bool AudioOutput::Write(const int16_t *samples, size_t frames) {
    frames_ += frames;
    if (encoder_ != nullptr) {
#ifdef DBM_HAVE_SNDFILE
        SNDFILE *file = static_cast<SNDFILE *>(encoder_);
        if (!failed_ && sndfile_->writefShort(file, samples, static_cast<sf_count_t>(frames)) !=
                            static_cast<sf_count_t>(frames)) {
            failed_ = true;
            encoderError_ = sndfile_->strerror(file);
        }
#endif
        return !failed_;
    }
    if constexpr (std::endian::native == std::endian::little) {
        // The samples are already little-endian 16-bit in memory.
        return WriteBytes(reinterpret_cast<const uint8_t *>(samples), frames * 4);
    }
    std::vector<uint8_t> bytes(frames * 4);
    for (size_t i = 0; i < frames * 2; ++i) {
        uint16_t value = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(value);
        bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    return WriteBytes(bytes.data(), bytes.size());
}

bool AudioOutput::Finish(std::string &error) {
    std::string where = path_ == "-" ? std::string("standard output") : path_;
    if (encoder_ != nullptr) {
        bool ok = !failed_ && FinishEncoded();
        if (!ok) {
            error = "cannot write " + where + ": " + encoderError_;
            if (removable_) std::remove(path_.c_str());
        }
        return ok;
    }
    bool ok = !failed_;
    if (ok && format_ != FileFormat::Raw) {
        std::vector<uint8_t> header = WavHeader(rate_, frames_);
        if (buffered_) {
            ok = std::fwrite(header.data(), 1, header.size(), file_) == header.size() &&
                 std::fwrite(memory_.data(), 1, memory_.size(), file_) == memory_.size();
            memory_.clear();
        } else {
            ok = std::fseek(file_, static_cast<long>(start_), SEEK_SET) == 0 &&
                 std::fwrite(header.data(), 1, header.size(), file_) == header.size();
        }
    }
    if (ok) ok = std::fflush(file_) == 0;
    int savedErrno = errno;
    if (ownsFile_) {
        if (std::fclose(file_) != 0) ok = false;
    }
    file_ = nullptr;
    if (!ok) {
        error = "cannot write " + where + ": " + std::strerror(savedErrno != 0 ? savedErrno : EIO);
        if (removable_) std::remove(path_.c_str());
    }
    return ok;
}

std::string AudioOutput::WriteError() const {
    if (!failed_) return {};
    std::string where = path_ == "-" ? std::string("standard output") : path_;
    if (!encoderError_.empty()) return "cannot write " + where + ": " + encoderError_;
    return "cannot write " + where + ": " + std::strerror(failedErrno_ != 0 ? failedErrno_ : EIO);
}

void AudioOutput::Abandon() {
    if (encoder_ != nullptr) {
        FinishEncoded();
    } else if (file_ != nullptr) {
        if (ownsFile_) std::fclose(file_);
        file_ = nullptr;
    } else {
        return;
    }
    if (removable_) std::remove(path_.c_str());
}

} // namespace dbmplay
