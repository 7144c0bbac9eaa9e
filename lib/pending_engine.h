// Stand-ins for player operations that are being added on another branch (player snapshots,
// the wrap stop). Removed once they are in the engine.
#pragma once

#include "module/byte_source.h"
#include "module/loader.h"
#include "player/player.h"

struct PlayerSnapshot;
PlayerSnapshot *SavePlayerState(const Player *player);
int32_t RestorePlayerState(Player *player, const PlayerSnapshot *snapshot);
void FreePlayerSnapshot(PlayerSnapshot *snapshot);
size_t PlayerSnapshotBytes(const PlayerSnapshot *snapshot);
void SetWrapStops(Player *player, int32_t enabled);
