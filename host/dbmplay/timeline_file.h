// --timeline: the row starts of a render as CSV, one line per row start.
#pragma once

#include "host/dbmplay/output_file.h"
#include "lib/dbmod.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dbmplay {

// The CSV text: a header line, then time (seconds), frame, order, pattern, row, speed, tempo
// of each row start of the song (the marks of its stop, order -1, are left out).
std::string TimelineText(const std::vector<dbmod_row_start> &rows, uint32_t rate);

// Writes the CSV of rows into a new file for path, to be put into place by its Commit.
// Returns null with error set ("cannot create/write PATH: reason"); nothing is left then.
std::unique_ptr<OutputFile> WriteTimeline(const std::string &path,
                                          const std::vector<dbmod_row_start> &rows, uint32_t rate,
                                          std::string &error);

} // namespace dbmplay
