/* Two players of one module, each on a thread of its own, render what one player renders
 * alone: a module is shared read-only, and the library keeps no global state. Two loads run
 * at once too. */
#include "check.h"
#include "dbmod.h"
#include "lib_fixtures.h"

#include <pthread.h>

struct job {
    const dbmod_module *module;
    const unsigned char *bytes;
    size_t size;
    int song;
    uint64_t hash;
    int64_t frames;
    int failed;
};

static void *render_job(void *argument) {
    struct job *job = (struct job *)argument;
    dbmod_module *own = NULL;
    dbmod_player *player;
    int16_t buffer[2 * 1500];
    job->hash = CHECK_HASH_START;
    job->frames = 0;
    job->failed = 0;
    if (job->module == NULL) {
        own = dbmod_load_memory(job->bytes, job->size, NULL);
        job->module = own;
    }
    player = dbmod_player_create(job->module, 48000, NULL);
    if (player == NULL || dbmod_select_song(player, job->song) != DBMOD_OK) {
        job->failed = 1;
    } else {
        size_t got;
        /* A seek back and forth on the way, as a player's user would. */
        dbmod_render_s16(player, buffer, 1500);
        dbmod_seek_frame(player, 0);
        while ((got = dbmod_render_s16(player, buffer, 1500)) > 0) {
            job->hash = check_hash(job->hash, buffer, got * 2);
            job->frames += (int64_t)got;
        }
    }
    dbmod_player_free(player);
    dbmod_module_free(own);
    return NULL;
}

int main(void) {
    size_t size = 0;
    const unsigned char *bytes = lib_fixture(FIXTURE_ECHO, &size);
    dbmod_module *module = dbmod_load_memory(bytes, size, NULL);
    struct job alone = {NULL, NULL, 0, 0, 0, 0, 0};
    struct job jobs[4];
    pthread_t threads[4];
    int i;
    CHECK(module != NULL);
    alone.module = module;
    render_job(&alone);
    CHECK_EQ(alone.failed, 0, "alone");
    CHECK(alone.frames > 0);
    for (i = 0; i < 4; ++i) {
        /* Two share the module; two load their own at the same time. */
        jobs[i].module = i < 2 ? module : NULL;
        jobs[i].bytes = bytes;
        jobs[i].size = size;
        jobs[i].song = 0;
        CHECK_EQ(pthread_create(&threads[i], NULL, render_job, &jobs[i]), 0, "thread");
    }
    for (i = 0; i < 4; ++i) {
        CHECK_EQ(pthread_join(threads[i], NULL), 0, "join");
        CHECK_EQ(jobs[i].failed, 0, "thread");
        CHECK_EQ(jobs[i].frames, alone.frames, "thread");
        CHECK_EQ(jobs[i].hash, alone.hash, "thread");
    }
    dbmod_module_free(module);
    return check_finish("threads_test");
}
