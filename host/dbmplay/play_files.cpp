#include "host/dbmplay/play_files.h"

#include <cstdio>

namespace dbmplay {

int PlayFiles(const Options &options) {
    (void)options;
    std::fputs("dbmplay: playing through the sound server is not built yet; use --render or -o "
               "FILE to write the audio to a file\n",
               stderr);
    return 1;
}

} // namespace dbmplay
