/* dbmod: DigiBooster (DBM0, format versions 2 and 3) module playback as a C library.
 *
 * Load a module (from memory, a file or read callbacks), create a player for it at a sample
 * rate, and pull signed 16-bit interleaved stereo frames from it. The engine is integer
 * arithmetic only: the same module and settings give the same frames, bit for bit, on every
 * machine, whatever sizes the caller asks for.
 *
 * Threads: a dbmod_module never changes after loading; any number of threads may query it
 * and create players for it at the same time. A dbmod_player is used by one thread at a time
 * (calls on different players never interfere). The library keeps no global state.
 *
 * Lifetimes: a module must outlive every player created for it; freeing a module first is
 * the caller's fault, as a use after free is. Strings returned by the library belong to
 * the module or player they came from and live as long as it.
 *
 * Errors: functions that return int give 0 (or, for a count, the count) on success and a
 * negative DBMOD_ERROR_ code otherwise; load and create functions return NULL and store the
 * code through their error argument when it is not NULL. Every function refuses NULL pointers
 * and values outside their documented ranges with DBMOD_ERROR_ARGUMENT and changes nothing.
 */
#ifndef DBMOD_H
#define DBMOD_H

#include <stddef.h>
#include <stdint.h>

#if defined(DBMOD_BUILDING) && defined(__GNUC__)
#define DBMOD_API __attribute__((visibility("default")))
#else
#define DBMOD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define DBMOD_VERSION_MAJOR 0
#define DBMOD_VERSION_MINOR 1
#define DBMOD_VERSION_PATCH 0

/* Frames the library asks of the engine at a time, counted from the song's first frame;
 * peaks are measured over one such block. */
#define DBMOD_BLOCK_FRAMES 4096
#define DBMOD_MIN_RATE 8000
#define DBMOD_MAX_RATE 192000
#define DBMOD_MIN_AMPLIFICATION (-60)
#define DBMOD_MAX_AMPLIFICATION 60

enum dbmod_error {
    DBMOD_OK = 0,
    DBMOD_ERROR_ARGUMENT = -1,   /* a NULL pointer or a value out of range */
    DBMOD_ERROR_MEMORY = -2,     /* out of memory */
    DBMOD_ERROR_OPEN = -3,       /* the file cannot be opened */
    DBMOD_ERROR_READ = -4,       /* a read failed (the system or the callback said so) */
    DBMOD_ERROR_NOT_MODULE = -5, /* not a DigiBooster module (no "DBM0" magic) */
    DBMOD_ERROR_VERSION = -6,    /* a format version other than 2 and 3 */
    DBMOD_ERROR_TRUNCATED = -7,  /* the data ends before the module does */
    DBMOD_ERROR_DAMAGED = -8,    /* the data breaks a rule of the format */
    DBMOD_ERROR_PAST_END = -9    /* a seek beyond the end of the render */
};

/* A loaded module: immutable, shareable between threads. */
typedef struct dbmod_module dbmod_module;
/* The playback state of one module: one thread at a time. */
typedef struct dbmod_player dbmod_player;

/* major << 16 | minor << 8 | patch of the library that runs. */
DBMOD_API uint32_t dbmod_version(void);
/* Words for every code (0 too, and unknown codes), never NULL; static storage. */
DBMOD_API const char *dbmod_error_string(int error);

/* ---- loading ---------------------------------------------------------------------------- */

/* Where the data ended short, for dbmod_load_report file_end. */
enum dbmod_file_end {
    DBMOD_END_NOT_SEEN = 0,        /* every read got what it asked (or it ended between chunks) */
    DBMOD_END_IN_FILE_HEADER = 1,  /* inside the 8-byte file header */
    DBMOD_END_IN_CHUNK_HEADER = 2, /* inside a chunk header */
    DBMOD_END_IN_CHUNK = 3         /* inside the content of chunk end_chunk */
};

/* What one load saw, for callers that explain a failure in words or describe the file. Filled
 * on success and on failure, as far as the load got. */
typedef struct dbmod_load_report {
    int error;                /* DBMOD_OK when the module loaded, else the code returned */
    int system_error;         /* errno of a failed open or read in dbmod_load_file*, else 0 */
    int header_bytes;         /* bytes of the 8-byte file header the data held, 0..8 */
    uint8_t header[8];        /* the header as read; bytes beyond header_bytes are 0 */
    int file_end;             /* dbmod_file_end: the first read that came up short */
    char end_chunk[5];        /* id of the chunk the data ended inside, NUL-terminated, "" none */
    char failed_chunk[5];     /* id of the chunk whose reading failed, "" none */
    int sample_count;         /* entries of sample_bits, 0..255 */
    uint8_t sample_bits[255]; /* bits per stored value of each sample entry (8, 16, 32); 0 for
                               * an empty entry that names none */
    int truncated;            /* 1: a loaded module ends inside a chunk, whose missing bytes
                               * play as zeros (message holds the warning) */
    char message[256];        /* a sentence for a user, without the file's name: why the load
                               * failed ("not a DigiBooster module", "cannot be opened: No such
                               * file or directory", ...), or for a loaded module the warning,
                               * "" when there is none. NUL-terminated, Latin-1 free. */
} dbmod_load_report;

/* Loads the module in size bytes at data (copied: data may go once the call returns). NULL on
 * failure, with the code through error (which may be NULL). */
DBMOD_API dbmod_module *dbmod_load_memory(const void *data, size_t size, int *error);
/* Loads the module file at path (opened and read with stdio, closed before returning). */
DBMOD_API dbmod_module *dbmod_load_file(const char *path, int *error);
/* Loads the module that read delivers: read(user, buffer, size) returns the bytes it wrote
 * into buffer (1..size), 0 at the end of the data, or (size_t)-1 for a read error
 * (DBMOD_ERROR_READ). read is called on this thread only, until the call returns. */
DBMOD_API dbmod_module *dbmod_load_callbacks(size_t (*read)(void *user, void *buffer, size_t size),
                                             void *user, int *error);
/* The same loads, filling report (which may be NULL) with what the load saw; the module and
 * the code returned are exactly those of the plain load. */
DBMOD_API dbmod_module *dbmod_load_memory_report(const void *data, size_t size,
                                                 dbmod_load_report *report);
DBMOD_API dbmod_module *dbmod_load_file_report(const char *path, dbmod_load_report *report);
DBMOD_API dbmod_module *dbmod_load_callbacks_report(size_t (*read)(void *user, void *buffer,
                                                                   size_t size),
                                                    void *user, dbmod_load_report *report);
/* Releases a module; NULL is ignored. Every player of it must be freed before. */
DBMOD_API void dbmod_module_free(dbmod_module *module);

/* ---- what a module holds (any thread, any time while the module lives) ------------------- */

/* The module's name as stored (Latin-1, at most 44 bytes); "" for none or a NULL module. */
DBMOD_API const char *dbmod_module_name(const dbmod_module *module);
DBMOD_API int dbmod_track_count(const dbmod_module *module); /* 2..254, even */
DBMOD_API int dbmod_song_count(const dbmod_module *module);  /* 1..255 */

typedef struct dbmod_module_info {
    int version;           /* format version, 2 or 3 */
    int revision;          /* format revision, informational */
    int has_name;          /* 0: the file has no NAME chunk */
    int tracks;            /* 2..254 */
    int songs;             /* 1..255 */
    int patterns;          /* 1..65535 */
    int instruments;       /* 1..255 */
    int samples;           /* 1..255 */
    int volume_envelopes;  /* 0..255 */
    int panning_envelopes; /* 0..255 */
    int echo_delay;        /* 2 ms units, 0..255 */
    int echo_feedback;     /* 0..255 */
    int echo_mix;          /* 0..255 */
    int echo_cross;        /* 0..255 */
} dbmod_module_info;
DBMOD_API int dbmod_get_module_info(const dbmod_module *module, dbmod_module_info *info);
/* 1 when track (0-based) starts with an echo, 0 when not. */
DBMOD_API int dbmod_track_echo(const dbmod_module *module, int track);

/* The name of song (0-based) as stored; "" for a bad argument. */
DBMOD_API const char *dbmod_song_name(const dbmod_module *module, int song);
/* Orders of song, at least 1. */
DBMOD_API int dbmod_order_count(const dbmod_module *module, int song);
/* The pattern number (0-based) at order of song. */
DBMOD_API int dbmod_order_pattern(const dbmod_module *module, int song, int order);

/* How a song ends when played once from its first row. */
enum dbmod_song_end {
    DBMOD_SONG_STOPS = 0,   /* the sequencer stops (a stop command, or the order list wraps) */
    DBMOD_SONG_RETURNS = 1, /* a jump or break leads back to a row already played */
    DBMOD_SONG_ENDLESS = 2  /* neither within the length limit (4 hours) */
};
/* The frames from the first row of song to its end at rate (its stop, or its first return to
 * a row already played), without ring-out or fade: what a player lists as the song's length.
 * For an endless song, the frames of the length limit. Negative on an error. Costs a pass of
 * the sequencer over the song (no voice is rendered). */
DBMOD_API int64_t dbmod_song_frames(const dbmod_module *module, int song, uint32_t rate);
/* dbmod_song_frames and how the song ends (a dbmod_song_end), in one pass; either output
 * pointer may be NULL. 0 or a negative code. */
DBMOD_API int dbmod_song_length(const dbmod_module *module, int song, uint32_t rate,
                                int64_t *frames, int *end);

typedef struct dbmod_instrument_info {
    const char *name;      /* as stored (Latin-1, at most 30 bytes), never NULL */
    int sample;            /* 0-based sample number */
    int32_t sample_frames; /* frames of that sample, 0.. */
    int volume;            /* default volume as stored, 0..64 normally */
    int panning;           /* default panning as stored, -128..128 normally */
    uint32_t c3_frequency; /* Hz at C-3, 2000..192000 */
    int loop_type;         /* 0 none, 1 forward, 2 ping-pong (3 as stored) */
    uint32_t loop_start;   /* first loop frame */
    uint32_t loop_length;  /* loop frames, 0 without loop */
    int volume_envelope;   /* 0-based envelope number, -1 none */
    int panning_envelope;  /* 0-based envelope number, -1 none */
} dbmod_instrument_info;
/* Instrument number instrument (0-based, below the module's instrument count). */
DBMOD_API int dbmod_get_instrument(const dbmod_module *module, int instrument,
                                   dbmod_instrument_info *info);

enum dbmod_envelope_kind { DBMOD_VOLUME_ENVELOPE = 0, DBMOD_PANNING_ENVELOPE = 1 };
typedef struct dbmod_envelope_info {
    int points;     /* 1..32 */
    int sustain_a;  /* point index, -1 none */
    int sustain_b;  /* point index, -1 none */
    int loop_start; /* point index, -1 none */
    int loop_end;   /* point index, -1 none */
} dbmod_envelope_info;
DBMOD_API int dbmod_get_envelope(const dbmod_module *module, int kind, int envelope,
                                 dbmod_envelope_info *info);

/* Rows of pattern (0-based), 1..65535. */
DBMOD_API int dbmod_pattern_rows(const dbmod_module *module, int pattern);
/* One pattern cell as stored. */
typedef struct dbmod_cell {
    uint8_t note;       /* semitone 0..11; above 11 with an octave: a key-off */
    uint8_t octave;     /* 0: no note */
    uint8_t instrument; /* 1-based, 0 none */
    uint8_t command1;   /* first effect command, 0x00..0xFF as stored (0 with parameter 0:
                           none) */
    uint8_t parameter1; /* its parameter, 0x00..0xFF */
    uint8_t command2;   /* second effect command, as command1 */
    uint8_t parameter2; /* its parameter, 0x00..0xFF */
} dbmod_cell;
DBMOD_API int dbmod_get_cell(const dbmod_module *module, int pattern, int row, int track,
                             dbmod_cell *cell);
/* Writes cell in tracker notation ("C#3 01 0C40 ....", "--- .. .... ....", "OFF ...") into
 * text, NUL-terminated; size must be at least DBMOD_CELL_TEXT. Returns the length. */
#define DBMOD_CELL_TEXT 20
DBMOD_API int dbmod_format_cell(const dbmod_cell *cell, char *text, size_t size);

/* ---- players ----------------------------------------------------------------------------- */

/* A player of module at rate Hz (DBMOD_MIN_RATE..DBMOD_MAX_RATE), at the first frame of song 0,
 * with the default settings below. NULL on failure, with the code through error. */
DBMOD_API dbmod_player *dbmod_player_create(const dbmod_module *module, uint32_t rate, int *error);
/* Releases a player; NULL is ignored. */
DBMOD_API void dbmod_player_free(dbmod_player *player);

/* Selects song (0-based) and goes to its first frame. Mutes and other settings stay. */
DBMOD_API int dbmod_select_song(dbmod_player *player, int song);

/* The amplification a player starts with for a module of tracks tracks (2..254), in dB: 0 dB
 * up to 4 tracks, 3 dB up to 16, 6 dB above, so that ordinary modules (full-scale samples at
 * full volume) do not clip: at 16 dB up to about a quarter of their samples sit at full
 * scale (more the fewer the tracks); at these levels next to none (see the README). */
DBMOD_API int dbmod_default_amplification(int tracks);
/* Sets the amplification, DBMOD_MIN_AMPLIFICATION..DBMOD_MAX_AMPLIFICATION dB: the output gain
 * is 2^(dB/6) divided among the module's tracks, as the plugin's 16 dB. Applies from the next
 * frame the player gives, as every setting does (see dbmod_set_play_mode). */
DBMOD_API int dbmod_set_amplification(dbmod_player *player, int decibels);
/* The amplification in force, dB (never fails for a valid player; DBMOD_ERROR_ARGUMENT for
 * NULL). */
DBMOD_API int dbmod_get_amplification(const dbmod_player *player);

/* How a render ends. */
enum dbmod_play_mode {
    DBMOD_PLAY_ONCE = 0,    /* default: the song plays once, to its stop or its return to a
                             * row already played; a returning song fades out after the passes
                             * asked; a song that stops rings out until silence, at most the
                             * tail, fading to silence over the fade length (10 ms at least, or
                             * the whole tail when shorter) before the tail's end */
    DBMOD_PLAY_FOREVER = 1, /* the song plays for ever: the order list wraps and every jump is
                             * followed; nothing ends the render */
    DBMOD_PLAY_RAW = 2      /* the song plays once without the song-end rules: a jump back is
                             * followed for ever, a stop lets what sounds ring on (the row the
                             * wrap of the order list leads to still plays before the stop, as
                             * the engine plays it); the render ends only at the length set
                             * (dbmod_set_length) */
};
/* Each setting takes effect from the song's first frame: the render is the one the settings
 * give, and the player goes on at its current frame of that render (a frame beyond its end
 * leaves nothing to render). Mutes and the amplification count as settings too. */
DBMOD_API int dbmod_set_play_mode(dbmod_player *player, int mode); /* dbmod_play_mode */
/* Passes of a returning song before it fades: 1..1000, 1 by default. */
DBMOD_API int dbmod_set_passes(dbmod_player *player, int passes);
/* Fade-out length: 0..600000 ms, 3000 by default. */
DBMOD_API int dbmod_set_fade_ms(dbmod_player *player, int32_t milliseconds);
/* Longest ring-out after a stop: 0..3600000 ms, 10000 by default. */
DBMOD_API int dbmod_set_tail_ms(dbmod_player *player, int32_t milliseconds);
/* Fixes the render's length: exactly frames frames (0..2^40), whatever the play mode would end
 * sooner or later (frames past what the rules give are what the player then gives: a finished
 * fade gives silence, a ring-out goes on); -1 (the default) for the length the rules give. */
DBMOD_API int dbmod_set_length(dbmod_player *player, int64_t frames);
/* Mutes (muted not 0) or unmutes track (0-based); a muted track plays on unheard. Applies from
 * the next frame the player gives, as every setting does. Costs a seek (dbmod_seek_frame). */
DBMOD_API int dbmod_mute_track(dbmod_player *player, int track, int muted);
/* 1 when track is muted, 0 when not. */
DBMOD_API int dbmod_track_muted(const dbmod_player *player, int track);

/* Writes up to frames stereo frames (2 x frames samples, left first) into interleaved.
 * Returns the frames written: fewer than asked only at the end of the render, 0 after it.
 * The frames are those of the render whatever the sizes asked. 0 for a NULL player. */
DBMOD_API size_t dbmod_render_s16(dbmod_player *player, int16_t *interleaved, size_t frames);

/* Goes to frame (0 = the song's first frame): the frames rendered next are exactly frames
 * frame, frame + 1, ... of an uninterrupted render of the selected song with the settings in
 * force. frame equal to the render's end is allowed (the next render gives 0); beyond it the
 * call fails with DBMOD_ERROR_PAST_END and the position and settings do not change (only the
 * row starts of the last render are forgotten: dbmod_row_starts gives 0 until the next one).
 * In a render without an end (DBMOD_PLAY_FOREVER, or DBMOD_PLAY_RAW without a length) any
 * frame >= 0 is allowed, and the call renders its way there however far that is. Fast once
 * the player has rendered or scanned past frame (it keeps copies of its state along the way,
 * at most 32 MB); further on it renders its way there. */
DBMOD_API int dbmod_seek_frame(dbmod_player *player, int64_t frame);
/* Renders the whole render without output (keeping copies for fast seeks) and returns its
 * exact length in frames; the position does not change (the row starts of the last render are
 * forgotten). DBMOD_ERROR_ARGUMENT for a render without an end: DBMOD_PLAY_FOREVER or
 * DBMOD_PLAY_RAW without a length set. */
DBMOD_API int64_t dbmod_scan(dbmod_player *player);
/* The most a player keeps for seeking by default, and at most: 32 MiB. */
#define DBMOD_SEEK_MEMORY ((size_t)32 << 20)
/* Sets what the player may keep for seeking, 0..DBMOD_SEEK_MEMORY bytes (the default is
 * DBMOD_SEEK_MEMORY): copies beyond it are dropped at once. 0 keeps none, for a render that
 * never seeks (to a file, say): it saves the copies' cost, and a seek then renders its way from
 * the song's first frame. The frames are the same whatever the budget. */
DBMOD_API int dbmod_set_seek_memory(dbmod_player *player, size_t bytes);
/* The bytes of the copies the player keeps for seeking (at most about 32 MB); 0 for NULL. */
DBMOD_API size_t dbmod_seek_bytes(const dbmod_player *player);

/* Goes to the first start of row of order (of the selected song). When the song reaches that
 * row in its course from its first row, this is dbmod_seek_frame to that row's first start:
 * the frames keep their numbers. Otherwise the player jumps there as the song's new starting
 * point: the render becomes that of the song played from that row (its frames numbered from
 * 0 at the row, the song-end rules counted from there), until the next dbmod_select_song or
 * dbmod_seek_order. */
DBMOD_API int dbmod_seek_order(dbmod_player *player, int order, int row);

/* Where the player is: the row heard at the next frame it renders. */
typedef struct dbmod_position {
    int song;    /* 0-based */
    int order;   /* order, pattern and row of the latest row start at or before frame; */
    int pattern; /* -1 in all three once the sequencer stopped (ring-out); a fade still plays rows
                  */
    int row;
    int tick;           /* ticks of that row elapsed at frame, 0..speed-1 */
    int speed;          /* ticks per row, 1..31 */
    int tempo;          /* 32..255 */
    int in_song;        /* 1 before the song's end, 0 in the ring-out, the fade and after */
    int64_t frame;      /* the next frame's number: frames of the render before it */
    int64_t song_frame; /* frame of the song's end once known (-1 while not known) */
} dbmod_position;
DBMOD_API int dbmod_get_position(const dbmod_player *player, dbmod_position *position);
/* How the song part of the render ends with the settings in force (a dbmod_song_end), known
 * before it is rendered (dbmod_position's song_frame says where): its stop, its return to a row
 * already played after the passes asked, or neither within the length limit (4 hours).
 * DBMOD_SONG_ENDLESS in DBMOD_PLAY_FOREVER and DBMOD_PLAY_RAW, whose renders have no song end.
 * DBMOD_ERROR_ARGUMENT for NULL. */
DBMOD_API int dbmod_song_end(const dbmod_player *player);

/* One row start inside the frames of the last dbmod_render_s16 call. */
typedef struct dbmod_row_start {
    int64_t frame; /* the frame the row starts at, in the render's numbering (0 or more) */
    int order;     /* 0-based order of the selected song, below its order count */
    int pattern;   /* 0-based pattern number that order names */
    int row;       /* 0-based row of that pattern, below its row count */
    int speed;     /* ticks per row the row plays at, 1..31, its own speed commands included */
    int tempo;     /* the tempo it plays at, 32..255, its own tempo commands included */
} dbmod_row_start;
/* Copies the row starts among the frames the last dbmod_render_s16 call wrote (in order, at
 * most capacity of them) into rows and returns how many there are (which may exceed
 * capacity: call again with more room). rows may be NULL when capacity is 0. */
DBMOD_API int dbmod_row_starts(const dbmod_player *player, dbmod_row_start *rows, int capacity);

/* Peak metering: off by default (it costs some speed). When on, dbmod_track_peak gives each
 * track's largest sample magnitude, weighted by its gains as the mix receives it (0..32768 at
 * gain 1.0), over the last block the player rendered (a player renders up to a block ahead
 * of the frames it gave); 0 for a muted or silent track and while metering is off. */
DBMOD_API int dbmod_set_metering(dbmod_player *player, int on);
DBMOD_API int dbmod_track_peak(const dbmod_player *player, int track);

#ifdef __cplusplus
}
#endif

#endif /* DBMOD_H */
