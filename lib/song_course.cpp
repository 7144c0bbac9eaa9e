// The song course: the sequencer run alone, block by block as a render requests it, with the
// song-end rules judged at each row start (a stop, or a jump, break or pattern loop that
// returns to a state already played, counted against the passes asked).
#include "lib/song_course.h"

#include "lib/dbmod.h"
#include "player/player.h"

namespace {

// One run of the course, shared with the row report it handles.
struct CourseRun {
    Player *player;        // owned for the run: the sequencer only, no voice is rendered
    FrameTable *played;    // first frame of each (order, row) played; never null
    FrameTable loopStates; // (order, row, passes left) where pattern loops jumped in this pass
    int64_t callBase;      // frames run before the current RunSequencer call, 0 or more
    int32_t passesWanted;  // returns to a played row that end the course, 1 or more
    int32_t passesSeen;    // returns seen so far, 0..passesWanted
    int32_t endAtWrap;     // 1: the wrap of the order list ends the course too
    int32_t havePrevious;  // 1: a row has started
    int32_t failed;        // 1: memory ran out
    int32_t ended;         // 1: endFrame and end hold the course's end
    int64_t endFrame;      // frame of the end, from the course's first frame
    int32_t end;           // CourseEnd
};

// Ends the course at frame for the reason end (a CourseEnd); the reports after it are ignored.
void EndCourse(CourseRun *run, int64_t frame, int32_t end) {
    run->ended = 1;
    run->endFrame = frame;
    run->end = end;
}

// The song-end rules at a row start: the natural course (the row advance, the wrap of the
// order list) never returns, a pattern loop only when its passes repeat a state already seen
// in this pass, and a jump or break when it lands on a row already played.
void OnCourseRow(uintptr_t userData, const PositionReport *report) {
    // The user data is the address of the run, handed over by SetPositionCallback.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    CourseRun *run = reinterpret_cast<CourseRun *>(userData);
    if (run->ended != 0) return;
    const int64_t frame = run->callBase + report->frameOffset;
    if (report->row < 0) {
        EndCourse(run, frame, CourseStops);
        return;
    }
    const RowStart start = GetRowStart(run->player);
    const uint64_t key = PositionKey(report->order, report->row, 0);
    bool returns = false;
    if (run->havePrevious != 0) {
        if (run->endAtWrap != 0 && start.cause == RowStartOrderWrap) {
            EndCourse(run, frame, CourseReturns);
            return;
        }
        const bool natural = start.cause == RowStartNext || start.cause == RowStartOrderWrap;
        if (start.cause == RowStartLoop) {
            const int32_t added = AddFrame(
                &run->loopStates, PositionKey(report->order, report->row, start.loopCount), frame);
            if (added < 0) run->failed = 1;
            returns = added == 0;
        } else if (!natural) {
            returns = FindFrame(run->played, key) >= 0;
        }
    }
    if (AddFrame(run->played, key, frame) < 0) run->failed = 1;
    run->havePrevious = 1;
    if (run->failed != 0) {
        EndCourse(run, frame, CourseEndless);
        return;
    }
    if (returns) {
        run->passesSeen += 1;
        if (run->passesSeen >= run->passesWanted) {
            EndCourse(run, frame, CourseReturns);
        } else {
            // The next pass may repeat the pattern loops of this one.
            ClearFrames(&run->loopStates);
        }
    }
}

} // namespace

int32_t RunCourse(const CourseRequest *request, FrameTable *played, CourseResult *result) {
    FrameTable own = {};
    CourseRun run = {};
    run.played = played != nullptr ? played : &own;
    run.passesWanted = request->passes < 1 ? 1 : request->passes;
    run.endAtWrap = request->endAtWrap;
    run.player = CreatePlayer(request->module, request->rate, DBMOD_BLOCK_FRAMES);
    if (run.player == nullptr) return 0;
    if (request->playMode != PlaySongOnce) SetPlayMode(run.player, request->playMode);
    SetWrapStops(run.player, request->wrapStops);
    SetPosition(run.player, uint32_t(request->song), uint32_t(request->order),
                uint32_t(request->row));
    SetPositionCallback(run.player, &OnCourseRow, reinterpret_cast<uintptr_t>(&run));
    const int64_t limit = LongestSongSeconds * int64_t(request->rate);
    int64_t done = 0;
    // The same requests as a render makes, so that the reports fall on the same frames.
    while (run.ended == 0 && done < limit) {
        run.callBase = done;
        const uint32_t got = RunSequencer(run.player, DBMOD_BLOCK_FRAMES);
        if (got == 0) break;
        done += got;
    }
    DestroyPlayer(run.player);
    ReleaseFrames(&run.loopStates);
    ReleaseFrames(&own);
    if (run.failed != 0) return 0;
    if (run.ended != 0 && run.endFrame < limit) {
        result->endFrame = run.endFrame;
        result->end = run.end;
    } else {
        result->endFrame = limit;
        result->end = CourseEndless;
    }
    return 1;
}
