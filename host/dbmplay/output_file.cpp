/*
 * Writes output through a temporary file that replaces its target only on success, and makes or
 * removes the folders around it. Create picks either a temporary beside the target or, for a
 * device or pipe, the target itself. The caller writes to the descriptor, for instance with
 * WriteFully, then calls Commit to rename or Discard to unlink; the destructor discards whatever
 * was left unsettled.
 */
#include "host/dbmplay/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dbmplay {

namespace {

// Numbers the temporaries of this process (several files may be written at once).
std::atomic<unsigned> gTemporaries{0};

} // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const std::string &path, std::string &error) {
    std::unique_ptr<OutputFile> file(new OutputFile());
    file->path_ = path;
    file->target_ = path;
    struct stat info {};
    // stat follows links, so a link to a device also counts as one and is written in place.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        file->fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (file->fd_ < 0) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        file->inPlace_ = true;
        return file;
    }
    // A link is followed: the file it names is replaced, the link stays.
    std::error_code code;
    if (fs::is_symlink(path, code)) {
        // The weak form also resolves a link whose target does not exist yet.
        fs::path resolved = fs::weakly_canonical(path, code);
        if (!code) file->target_ = resolved.string();
    }
    fs::path target(file->target_);
    for (;;) {
        // Built by appending: GCC 12 warns falsely about "." + std::string (-Wrestrict).
        std::string name(1, '.');
        name.append(target.filename().string())
            .append(".dbmplay-")
            .append(std::to_string(::getpid()))
            .append("-")
            .append(std::to_string(gTemporaries++));
        file->temporary_ = (target.parent_path() / name).string();
        // O_EXCL makes open fail with EEXIST rather than reuse a file of that name; the loop then
        // tries the next number.
        file->fd_ = ::open(file->temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file->fd_ >= 0) return file;
        if (errno != EEXIST) break;
    }
    error = "cannot create " + path + ": " + std::strerror(errno);
    file->temporary_.clear();
    file->done_ = true;
    return nullptr;
}

OutputFile::~OutputFile() {
    if (!done_) Discard();
}

bool OutputFile::Close() {
    if (fd_ < 0) return true;
    int result = ::close(fd_);
    // Cleared even when close failed: the number may already belong to a file opened by another
    // thread, so it must not be closed twice.
    fd_ = -1;
    return result == 0;
}

bool OutputFile::Commit(std::string &error) {
    done_ = true;
    if (!Close()) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        return false;
    }
    if (temporary_.empty()) return true;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        ::unlink(temporary_.c_str());
        return false;
    }
    return true;
}

void OutputFile::Discard() {
    done_ = true;
    Close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool WriteFully(int fd, const void *bytes, size_t count) {
    const char *at = static_cast<const char *>(bytes);
    while (count > 0) {
        ssize_t wrote = ::write(fd, at, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A write of zero bytes leaves errno unset, and callers report errno.
            if (wrote == 0) errno = ENOSPC;
            return false;
        }
        at += wrote;
        count -= static_cast<size_t>(wrote);
    }
    return true;
}

bool CreateFolders(const std::string &path, std::vector<std::string> &created, std::string &error) {
    std::vector<fs::path> missing;
    std::error_code code;
    fs::path folder = fs::path(path).lexically_normal();
    // A trailing slash leaves an empty last part: "out/stems/" becomes "out/stems", while "/"
    // stays as it is.
    if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
    // Collects innermost first: for a/b/c with only a present, a/b/c then a/b, so the loop below
    // creates them in reverse.
    for (fs::path at = folder; !at.empty() && !fs::exists(at, code); at = at.parent_path()) {
        missing.push_back(at);
        // The root is its own parent; without this the walk would not end.
        if (at == at.parent_path()) break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (::mkdir(at->c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            RemoveFolders(created);
            created.clear();
            return false;
        }
        created.push_back(at->string());
    }
    // An existing plain file passes both the search and the EEXIST test, so only this check
    // refuses it.
    if (!fs::is_directory(path, code)) {
        error = "cannot create " + path + ": " + std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

void RemoveFolders(const std::vector<std::string> &created) {
    for (auto at = created.rbegin(); at != created.rend(); ++at)
        ::rmdir(at->c_str()); // fails, as it should, on a folder that is not empty
}

} // namespace dbmplay
