// What a loaded module holds, read from its records: any thread, any time while it lives.
#include "lib/library_records.h"
#include "lib/song_course.h"

namespace {

// The records of module, or null for a null handle.
const Module *Of(const dbmod_module *module) {
    // A module handle's records are never null, so null from here means a null handle, and callers
    // need only this one test.
    return module != nullptr ? module->module : nullptr;
}

// Song song (0-based) of module, or null for a null handle or a song out of range.
const Song *SongOf(const dbmod_module *module, int song) {
    const Module *records = Of(module);
    if (records == nullptr || song < 0 || song >= records->songCount) return nullptr;
    // Both bounds are checked before the array is read. Callers get the same null for a bad handle
    // and a bad song number, so they cannot tell the two apart.
    return records->songs[song];
}

} // namespace

// The pointer leads to the module's own text, not to a copy, so it must not be used after
// dbmod_module_free. The result is never null: a null handle and a module without a name both give
// "".
const char *dbmod_module_name(const dbmod_module *module) {
    const Module *records = Of(module);
    return records != nullptr && records->name != nullptr ? records->name : "";
}

int dbmod_track_count(const dbmod_module *module) {
    const Module *records = Of(module);
    return records != nullptr ? records->trackCount : int(DBMOD_ERROR_ARGUMENT);
}

int dbmod_song_count(const dbmod_module *module) {
    const Module *records = Of(module);
    return records != nullptr ? records->songCount : int(DBMOD_ERROR_ARGUMENT);
}

int dbmod_get_module_info(const dbmod_module *module, dbmod_module_info *info) {
    const Module *records = Of(module);
    // On failure info is left as it was, with no field written.
    if (records == nullptr || info == nullptr) return DBMOD_ERROR_ARGUMENT;
    info->version = records->version;
    info->revision = records->revision;
    // Tells a missing name from an empty one, which dbmod_module_name gives alike as "".
    info->has_name = records->name != nullptr ? 1 : 0;
    info->tracks = records->trackCount;
    info->songs = records->songCount;
    info->patterns = records->patternCount;
    info->instruments = records->instrumentCount;
    info->samples = records->sampleCount;
    info->volume_envelopes = records->volumeEnvelopeCount;
    info->panning_envelopes = records->panningEnvelopeCount;
    info->echo_delay = records->echoDelay;
    info->echo_feedback = records->echoFeedback;
    info->echo_mix = records->echoMix;
    info->echo_cross = records->echoCross;
    return DBMOD_OK;
}

int dbmod_track_echo(const dbmod_module *module, int track) {
    const Module *records = Of(module);
    if (records == nullptr || track < 0 || track >= records->trackCount)
        return DBMOD_ERROR_ARGUMENT;
    // Only bit 0 of the track's flags counts here: flags 3 give 1, flags 2 give 0.
    return (records->trackDspFlags[track] & 1) != 0 ? 1 : 0;
}

const char *dbmod_song_name(const dbmod_module *module, int song) {
    const Song *record = SongOf(module, song);
    return record != nullptr && record->name != nullptr ? record->name : "";
}

int dbmod_order_count(const dbmod_module *module, int song) {
    const Song *record = SongOf(module, song);
    return record != nullptr ? record->orderCount : int(DBMOD_ERROR_ARGUMENT);
}

int dbmod_order_pattern(const dbmod_module *module, int song, int order) {
    const Song *record = SongOf(module, song);
    if (record == nullptr || order < 0 || order >= record->orderCount) return DBMOD_ERROR_ARGUMENT;
    // The number is passed on as stored. dbmod_pattern_rows and dbmod_get_cell check it against
    // the pattern count themselves.
    return record->orders[order];
}

int dbmod_song_length(const dbmod_module *module, int song, uint32_t rate, int64_t *frames,
                      int *end) {
    // SongOf also rejects a null handle, so module->module can be read below without another test.
    if (SongOf(module, song) == nullptr || rate < DBMOD_MIN_RATE || rate > DBMOD_MAX_RATE)
        return DBMOD_ERROR_ARGUMENT;
    // The song played once from its first row, ending where the wrapped row would start.
    const CourseRequest request = {module->module, rate, song, 0, 0, PlaySongOnce, 1, 1, 0};
    CourseResult result;
    // With the arguments already checked, a 0 from the run is reported as lack of memory, and
    // neither frames nor end is written.
    if (RunCourse(&request, nullptr, &result) == 0) return DBMOD_ERROR_MEMORY;
    if (frames != nullptr) *frames = result.endFrame;
    // Both outputs are optional. Any result other than a stop or a return is told as endless.
    if (end != nullptr) {
        *end = result.end == CourseStops     ? DBMOD_SONG_STOPS
               : result.end == CourseReturns ? DBMOD_SONG_RETURNS
                                             : DBMOD_SONG_ENDLESS;
    }
    return DBMOD_OK;
}

int64_t dbmod_song_frames(const dbmod_module *module, int song, uint32_t rate) {
    int64_t frames = 0;
    const int result = dbmod_song_length(module, song, rate, &frames, nullptr);
    // Length and error code share one return value, so the code is widened to 64 bits and takes
    // the place of the frames.
    return result != DBMOD_OK ? int64_t(result) : frames;
}

int dbmod_get_instrument(const dbmod_module *module, int instrument, dbmod_instrument_info *info) {
    const Module *records = Of(module);
    if (records == nullptr || info == nullptr || instrument < 0 ||
        instrument >= records->instrumentCount)
        return DBMOD_ERROR_ARGUMENT;
    const Instrument *record = records->instruments[instrument];
    info->name = record->name != nullptr ? record->name : "";
    info->sample = record->sampleNumber;
    // An instrument may name a sample the module does not have. With 4 samples and sample number
    // 5, sample is still 5 but sample_frames is 0, and the sample array is not read.
    info->sample_frames = record->sampleNumber < records->sampleCount
                              ? records->samples[record->sampleNumber]->frameCount
                              : 0;
    info->volume = record->volume;
    info->panning = record->panning;
    info->c3_frequency = record->c3Frequency;
    // The loop type is the low two bits; higher flag bits are dropped, so flags 6 give 2.
    info->loop_type = record->flags & 3;
    info->loop_start = record->loopStart;
    info->loop_length = record->loopLength;
    // EnvelopeNone is the records' own marker for no envelope; callers see -1, which cannot be
    // mistaken for an index.
    info->volume_envelope = record->volumeEnvelope == EnvelopeNone ? -1 : record->volumeEnvelope;
    info->panning_envelope = record->panningEnvelope == EnvelopeNone ? -1 : record->panningEnvelope;
    return DBMOD_OK;
}

int dbmod_get_envelope(const dbmod_module *module, int kind, int envelope,
                       dbmod_envelope_info *info) {
    const Module *records = Of(module);
    if (records == nullptr || info == nullptr || envelope < 0) return DBMOD_ERROR_ARGUMENT;
    const Envelope *record = nullptr;
    // Each kind has its own count: with 3 volume envelopes and 1 panning envelope, index 2 is
    // valid for volume only. An unknown kind matches neither branch and leaves record null, which
    // fails below.
    if (kind == DBMOD_VOLUME_ENVELOPE && envelope < records->volumeEnvelopeCount) {
        record = &records->volumeEnvelopes[envelope];
    } else if (kind == DBMOD_PANNING_ENVELOPE && envelope < records->panningEnvelopeCount) {
        record = &records->panningEnvelopes[envelope];
    }
    if (record == nullptr) return DBMOD_ERROR_ARGUMENT;
    // Sustain and loop points use the same marker as absent envelopes, so an unset point also
    // becomes -1.
    auto point = [](uint16_t index) { return index == EnvelopeNone ? -1 : int(index); };
    // The record keeps the index of the last point, not a count: lastPoint 0 means one point.
    info->points = record->lastPoint + 1;
    info->sustain_a = point(record->sustainA);
    info->sustain_b = point(record->sustainB);
    info->loop_start = point(record->loopStart);
    info->loop_end = point(record->loopEnd);
    return DBMOD_OK;
}

int dbmod_pattern_rows(const dbmod_module *module, int pattern) {
    const Module *records = Of(module);
    if (records == nullptr || pattern < 0 || pattern >= records->patternCount)
        return DBMOD_ERROR_ARGUMENT;
    return records->patterns[pattern]->rowCount;
}

int dbmod_get_cell(const dbmod_module *module, int pattern, int row, int track, dbmod_cell *cell) {
    const Module *records = Of(module);
    if (records == nullptr || cell == nullptr || pattern < 0 || pattern >= records->patternCount)
        return DBMOD_ERROR_ARGUMENT;
    const Pattern *record = records->patterns[pattern];
    // The row limit belongs to the pattern, so this test can only follow the pattern check and the
    // lookup above.
    if (row < 0 || row >= record->rowCount || track < 0 || track >= records->trackCount)
        return DBMOD_ERROR_ARGUMENT;
    // Cells lie row by row, trackCount to a row: with 4 tracks, row 2, track 3 is cell 2 * 4 + 3 =
    // 11. Widening row first makes the product a size_t one rather than an int one.
    const NoteCell &stored = record->cells[size_t(row) * records->trackCount + size_t(track)];
    // Values are copied undecoded; dbmod_format_cell is what reads octave 0 as no note and a note
    // above 11 as OFF.
    cell->note = stored.note;
    cell->octave = stored.octave;
    cell->instrument = stored.instrument;
    cell->command1 = stored.command1;
    cell->parameter1 = stored.parameter1;
    cell->command2 = stored.command2;
    cell->parameter2 = stored.parameter2;
    return DBMOD_OK;
}
