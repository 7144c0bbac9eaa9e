/*
 * Formats all rows into one string in memory, then writes it to a new OutputFile that goes back to
 * the caller closed but not yet committed.
 */
#include "host/dbmplay/timeline_file.h"

#include "host/dbmplay/text_format.h"

#include <cerrno>
#include <cstring>

namespace dbmplay {

std::string TimelineText(const std::vector<dbmod_row_start> &rows, uint32_t rate) {
    std::string text = "time,frame,order,pattern,row,speed,tempo\n";
    for (const dbmod_row_start &row : rows) {
        if (row.order < 0) continue;
        // Six decimals keep neighbouring frames apart: at 44100 Hz one frame lasts about 0.000023
        // s.
        text += Printf("%.6f,%lld,%d,%d,%d,%d,%d\n", static_cast<double>(row.frame) / rate,
                       static_cast<long long>(row.frame), row.order, row.pattern, row.row,
                       row.speed, row.tempo);
    }
    return text;
}

std::unique_ptr<OutputFile> WriteTimeline(const std::string &path,
                                          const std::vector<dbmod_row_start> &rows, uint32_t rate,
                                          std::string &error) {
    std::unique_ptr<OutputFile> file = OutputFile::Create(path, error);
    if (!file) return nullptr;
    std::string text = TimelineText(rows, rate);
    if (!WriteFully(file->fd(), text.data(), text.size()) || !file->Close()) {
        // The message is built before Discard, whose own system calls could overwrite errno.
        error = "cannot write " + path + ": " + std::strerror(errno);
        file->Discard();
        return nullptr;
    }
    return file;
}

} // namespace dbmplay
