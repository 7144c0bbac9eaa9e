/*
 * Hands the options to PlayLive when DBMPLAY_LIVE is defined; otherwise it ignores them, prints
 * how to write a file instead and returns 1.
 */
#include "host/dbmplay/play_files.h"

#ifdef DBMPLAY_LIVE
#include "host/dbmplay/live_playback.h"
#else
#include <cstdio>
#endif

namespace dbmplay {

int PlayFiles(const Options &options) {
#ifdef DBMPLAY_LIVE
    return PlayLive(options);
#else
    (void)options;
    std::fputs("dbmplay: this dbmplay was built without libpulse and cannot play; use --render "
               "or -o FILE to write the audio to a file\n",
               stderr);
    return 1;
#endif
}

} // namespace dbmplay
