// Stand-ins for engine operations that are being added on other branches (the byte source
// of the loader, player snapshots, the wrap stop). Removed once they are in the engine.
#pragma once

#include "module/loader.h"
#include "player/player.h"

struct ByteSource {
    void *context;
    int32_t (*read)(void *context, void *buffer, int32_t length);
};
struct MemorySource {
    const uint8_t *data;
    size_t size;
    size_t position;
};
ByteSource MakeMemorySource(MemorySource *memory, const void *data, size_t size);
int32_t ReadSourceFully(const ByteSource *source, void *buffer, int32_t length);
Module *LoadModuleFromSource(const ByteSource *source, int32_t *errorOut, LoadReport *report);

struct PlayerSnapshot;
PlayerSnapshot *SavePlayerState(const Player *player);
int32_t RestorePlayerState(Player *player, const PlayerSnapshot *snapshot);
void FreePlayerSnapshot(PlayerSnapshot *snapshot);
size_t PlayerSnapshotBytes(const PlayerSnapshot *snapshot);
void SetWrapStops(Player *player, int32_t enabled);
