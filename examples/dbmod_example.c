/* dbmod_example: loads a DigiBooster module, lists its songs with their durations and how
 * each ends, and renders the first song to a 16-bit stereo WAV file.
 *
 *   cc -std=c99 dbmod_example.c $(pkg-config --cflags --libs dbmod) -o dbmod_example
 *   ./dbmod_example song.dbm song.wav [RATE]
 *
 * The last line it prints is "rendered FRAMES frames of SONG_FRAMES to PATH". */
#include <dbmod.h>

#include <stdio.h>
#include <stdlib.h>

#define WAV_HEADER_BYTES 44

/* Stores value as count little-endian bytes at out. */
static void put_le(unsigned char *out, uint32_t value, int count) {
    int i;
    for (i = 0; i < count; ++i)
        out[i] = (unsigned char)(value >> (8 * i));
}

/* Stores the four characters of a chunk id at out. */
static void put_id(unsigned char *out, const char *id) {
    int i;
    for (i = 0; i < 4; ++i)
        out[i] = (unsigned char)id[i];
}

/* The 44-byte header of a PCM WAV file with frames stereo 16-bit frames at rate. */
static void wav_header(unsigned char *header, uint32_t rate, uint32_t frames) {
    const uint32_t data_bytes = frames * 4u;
    put_id(header, "RIFF");
    put_le(header + 4, 36u + data_bytes, 4);
    put_id(header + 8, "WAVE");
    put_id(header + 12, "fmt ");
    put_le(header + 16, 16, 4);        /* fmt chunk size */
    put_le(header + 20, 1, 2);         /* PCM */
    put_le(header + 22, 2, 2);         /* channels */
    put_le(header + 24, rate, 4);      /* frames per second */
    put_le(header + 28, rate * 4u, 4); /* bytes per second */
    put_le(header + 32, 4, 2);         /* bytes per frame */
    put_le(header + 34, 16, 2);        /* bits per sample */
    put_id(header + 36, "data");
    put_le(header + 40, data_bytes, 4);
}

static const char *end_words(int end) {
    switch (end) {
    case DBMOD_SONG_STOPS:
        return "stops, then rings out";
    case DBMOD_SONG_RETURNS:
        return "returns to a row it played, then fades out";
    default:
        return "does not end (played to the length limit)";
    }
}

/* Prints the module's name and each song's duration (m:ss.mmm) and ending at rate. */
static int list_songs(const dbmod_module *module, uint32_t rate) {
    int song;
    const int songs = dbmod_song_count(module);
    printf("module \"%s\": %d tracks, %d songs\n", dbmod_module_name(module),
           dbmod_track_count(module), songs);
    for (song = 0; song < songs; ++song) {
        int64_t frames = 0;
        int end = 0;
        int64_t ms;
        const int error = dbmod_song_length(module, song, rate, &frames, &end);
        if (error != 0) {
            fprintf(stderr, "song %d: %s\n", song + 1, dbmod_error_string(error));
            return 1;
        }
        ms = frames * 1000 / (int64_t)rate;
        printf("song %d \"%s\": %d:%02d.%03d, %d orders, %s\n", song + 1,
               dbmod_song_name(module, song), (int)(ms / 60000), (int)(ms / 1000 % 60),
               (int)(ms % 1000), dbmod_order_count(module, song), end_words(end));
    }
    return 0;
}

/* Renders song 0 of module at rate into the WAV file at path. */
static int render_first_song(const dbmod_module *module, uint32_t rate, const char *path) {
    static int16_t block[2 * DBMOD_BLOCK_FRAMES];
    static unsigned char bytes[4 * DBMOD_BLOCK_FRAMES];
    unsigned char header[WAV_HEADER_BYTES];
    uint32_t total = 0;
    size_t got;
    int error = 0;
    int failed = 0;
    dbmod_player *player = dbmod_player_create(module, rate, &error);
    FILE *out;
    if (player == NULL) {
        fprintf(stderr, "cannot play: %s\n", dbmod_error_string(error));
        return 1;
    }
    out = fopen(path, "wb");
    if (out == NULL) {
        perror(path);
        dbmod_player_free(player);
        return 1;
    }
    wav_header(header, rate, 0);
    failed = fwrite(header, 1, sizeof header, out) != sizeof header;
    while (!failed && (got = dbmod_render_s16(player, block, DBMOD_BLOCK_FRAMES)) > 0) {
        size_t i;
        for (i = 0; i < 2 * got; ++i)
            put_le(bytes + 2 * i, (uint32_t)(uint16_t)block[i], 2);
        failed = fwrite(bytes, 4, got, out) != got;
        total += (uint32_t)got;
    }
    /* The sizes are known at the end: the header is written again with them. */
    wav_header(header, rate, total);
    if (!failed)
        failed =
            fseek(out, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof header, out) != sizeof header;
    if (fclose(out) != 0) failed = 1;
    if (failed) {
        perror(path);
    } else {
        printf("rendered %lu frames of %lld to %s\n", (unsigned long)total,
               (long long)dbmod_song_frames(module, 0, rate), path);
    }
    dbmod_player_free(player);
    return failed;
}

int main(int argc, char **argv) {
    dbmod_load_report report;
    dbmod_module *module;
    uint32_t rate = 44100;
    int status;
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s MODULE OUTPUT.wav [RATE]\n", argv[0]);
        return 2;
    }
    if (argc == 4) rate = (uint32_t)strtoul(argv[3], NULL, 10);
    module = dbmod_load_file_report(argv[1], &report);
    if (module == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1],
                report.message[0] != '\0' ? report.message : dbmod_error_string(report.error));
        return 1;
    }
    if (report.message[0] != '\0') fprintf(stderr, "%s: %s\n", argv[1], report.message);
    status = list_songs(module, rate);
    if (status == 0) status = render_first_song(module, rate, argv[2]);
    dbmod_module_free(module);
    return status;
}
