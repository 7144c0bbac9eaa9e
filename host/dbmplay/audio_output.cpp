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

bool Encoded(FileFormat format) {
    return format == FileFormat::Flac || format == FileFormat::Ogg;
}

} // namespace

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
        output->fd_ = STDOUT_FILENO;
        // Standard output redirected to a regular file (not appended to) can be patched in
        // place like any file; a pipe or a device gets the whole WAV when it is finished.
        struct stat info {};
        int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
        output->seekable_ = ::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode) &&
                            flags >= 0 && (flags & O_APPEND) == 0 && at >= 0;
        output->start_ = at;
    } else {
        output->file_ = OutputFile::Create(path, error);
        if (!output->file_) return nullptr;
        output->fd_ = output->file_->fd();
        output->seekable_ = output->file_->regular();
    }
    output->open_ = true;
    if (Encoded(format)) {
        if (!output->OpenEncoded(error)) {
            output->Abandon();
            return nullptr;
        }
        return output;
    }
    // A WAV header needs the length: a file is patched at the end, anything else (standard
    // output, a pipe, a device) gets the whole WAV at once when it is finished.
    bool raw = format == FileFormat::Raw;
    output->buffered_ = !raw && !output->seekable_;
    if (!raw && !output->buffered_) {
        std::vector<uint8_t> header = wavfile::Header(rate, 0);
        if (!output->WriteBytes(header.data(), header.size())) {
            error = output->WriteError();
            output->Abandon();
            return nullptr;
        }
    }
    return output;
}

#ifdef DBM_HAVE_SNDFILE

// libsndfile reads, writes and seeks through these, on the output's descriptor.
struct EncoderIo {
    static AudioOutput &Of(void *user) { return *static_cast<AudioOutput *>(user); }
    static sf_count_t Length(void *user) {
        struct stat info {};
        return ::fstat(Of(user).fd_, &info) == 0 ? info.st_size : -1;
    }
    static sf_count_t Seek(sf_count_t offset, int whence, void *user) {
        return ::lseek(Of(user).fd_, offset, whence);
    }
    static sf_count_t Read(void *buffer, sf_count_t count, void *user) {
        ssize_t got = ::read(Of(user).fd_, buffer, static_cast<size_t>(count));
        return got < 0 ? 0 : got;
    }
    // A failed write is kept (failed_, with the system's reason) and told to libsndfile as
    // done: its own paths for a failed write lose memory, and the output is given up anyway.
    static sf_count_t Write(const void *buffer, sf_count_t count, void *user) {
        Of(user).WriteAll(static_cast<const uint8_t *>(buffer), static_cast<size_t>(count));
        return count;
    }
    static sf_count_t Tell(void *user) { return ::lseek(Of(user).fd_, 0, SEEK_CUR); }
};

bool AudioOutput::OpenEncoded(std::string &error) {
    const SndfileFunctions *sndfile = Sndfile(error);
    if (sndfile == nullptr) {
        error = "cannot create " + path_ + ": " + error;
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_);
    info.channels = 2;
    info.format = format_ == FileFormat::Flac ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_16)
                                              : (SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    static SF_VIRTUAL_IO io = {EncoderIo::Length, EncoderIo::Seek, EncoderIo::Read,
                               EncoderIo::Write, EncoderIo::Tell};
    SNDFILE *file = sndfile->openVirtual(&io, SFM_WRITE, &info, this);
    if (file == nullptr) {
        error = "cannot create " + path_ + ": " + sndfile->strerror(nullptr);
        return false;
    }
    sndfile_ = sndfile;
    encoder_ = file;
    // The header is written at the open.
    if (failed_) {
        error = WriteError();
        return false;
    }
    return true;
}

bool AudioOutput::FinishEncoded() {
    SNDFILE *file = static_cast<SNDFILE *>(encoder_);
    encoder_ = nullptr;
    int code = sndfile_->close(file);
    if (code != 0 && !failed_ && encoderError_.empty()) {
        encoderError_ = sndfile_->errorNumber(code);
    }
    return code == 0 && !failed_;
}

#else

bool AudioOutput::OpenEncoded(std::string &error) {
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
    if (open_) Abandon();
}

std::string AudioOutput::Name() const {
    return path_ == "-" ? std::string("standard output") : path_;
}

std::string AudioOutput::Failure(int code) const {
    return "cannot write " + Name() + ": " + std::strerror(code != 0 ? code : EIO);
}

bool AudioOutput::WriteAll(const uint8_t *bytes, size_t count) {
    if (failed_) return false;
    if (!WriteFully(fd_, bytes, count)) {
        failed_ = true;
        failedErrno_ = errno;
    }
    return !failed_;
}

bool AudioOutput::WriteBytes(const uint8_t *bytes, size_t count) {
    if (failed_) return false;
    if (buffered_) {
        memory_.insert(memory_.end(), bytes, bytes + count);
        return true;
    }
    return WriteAll(bytes, count);
}

bool AudioOutput::Write(const int16_t *samples, size_t frames) {
    frames_ += frames;
    if (encoder_ != nullptr) {
#ifdef DBM_HAVE_SNDFILE
        SNDFILE *file = static_cast<SNDFILE *>(encoder_);
        if (!failed_ &&
            sndfile_->writefShort(file, samples, static_cast<sf_count_t>(frames)) !=
                static_cast<sf_count_t>(frames) &&
            !failed_) {
            // The encoder's own failure: a write of ours that failed has set failed_ and the
            // system's reason (and libsndfile has no words for it: it would print some).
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
    bytes_.clear();
    wavfile::AppendSamples(bytes_, samples, frames * 2);
    return WriteBytes(bytes_.data(), bytes_.size());
}

bool AudioOutput::Finish(std::string &error) {
    if (!open_) return false;
    bool ok = !failed_;
    if (encoder_ != nullptr) {
        ok = FinishEncoded() && ok;
    } else if (ok && format_ != FileFormat::Raw) {
        std::vector<uint8_t> header = wavfile::Header(rate_, frames_);
        if (buffered_) {
            buffered_ = false;
            ok = WriteAll(header.data(), header.size()) && WriteAll(memory_.data(), memory_.size());
            memory_.clear();
        } else {
            ok = ::lseek(fd_, start_, SEEK_SET) == start_ && WriteAll(header.data(), header.size());
            if (!ok && !failed_) {
                failed_ = true;
                failedErrno_ = errno;
            }
        }
    }
    if (ok && file_ && !file_->Close()) {
        failed_ = true;
        failedErrno_ = errno;
        ok = false;
    }
    if (!ok) {
        error = WriteError();
        if (error.empty()) error = Failure(EIO);
        Abandon();
        return false;
    }
    open_ = false;
    return true;
}

bool AudioOutput::Commit(std::string &error) {
    return !file_ || file_->Commit(error);
}

std::string AudioOutput::WriteError() const {
    if (!failed_) return {};
    // The system's reason when a write failed; libsndfile's words for a failure of its own.
    if (failedErrno_ != 0 || encoderError_.empty()) return Failure(failedErrno_);
    return "cannot write " + Name() + ": " + encoderError_;
}

void AudioOutput::Abandon() {
#ifdef DBM_HAVE_SNDFILE
    if (encoder_ != nullptr) FinishEncoded();
#endif
    open_ = false;
    if (file_) file_->Discard();
}

} // namespace dbmplay
