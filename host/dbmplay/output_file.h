// A file dbmplay writes: made under a temporary name beside its target and renamed into place
// once complete, so that a stop or a failure leaves a file that was there before as it was,
// and removes only what dbmplay itself created.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace dbmplay {

class OutputFile {
  public:
    // Opens path for writing. A target that exists and is not a regular file (a device such
    // as /dev/null or /dev/full, a pipe) is written in place and never removed nor renamed
    // over; any other gets a new temporary file beside it (".NAME.dbmplay-PID-N", through a
    // link to the file it links to). Returns null with error set ("cannot create PATH:
    // reason") when it cannot be opened.
    static std::unique_ptr<OutputFile> Create(const std::string &path, std::string &error);
    // Discards the file when it was neither committed nor discarded.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The descriptor to write to; it stays open until Close, Commit or Discard.
    int fd() const { return fd_; }
    // True when the file can be sought and read back: a regular file (the temporary).
    bool regular() const { return !inPlace_; }
    const std::string &path() const { return path_; }

    // Closes the descriptor; false (with errno set) when the close reported a failed write.
    bool Close();
    // Closes the descriptor when open and puts the file into place under its path. False
    // with error set ("cannot write PATH: reason") when that failed; the temporary is then
    // removed.
    bool Commit(std::string &error);
    // Closes the descriptor when open and removes the temporary; a target written in place
    // stays as it is.
    void Discard();

  private:
    OutputFile() = default;

    std::string path_;      // the target, as given
    std::string target_;    // where the temporary is renamed to (a link's target resolved)
    std::string temporary_; // empty when written in place
    int fd_ = -1;
    bool inPlace_ = false;
    bool done_ = false; // committed or discarded
};

// Writes count bytes to fd, all of them (a write cut short by a signal goes on); false with
// errno set when the system refused them (ENOSPC when a write took no byte).
bool WriteFully(int fd, const void *bytes, size_t count);

// Creates the folder path and the folders above it that are missing; created receives the
// ones this call made, outermost first, so that a failure can remove them again (RemoveFolders).
// False with error set ("cannot create PATH: reason").
bool CreateFolders(const std::string &path, std::vector<std::string> &created, std::string &error);

// Removes the folders of created (as CreateFolders gave them) that are empty, innermost first.
void RemoveFolders(const std::vector<std::string> &created);

} // namespace dbmplay
