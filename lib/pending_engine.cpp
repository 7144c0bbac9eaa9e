// Stand-ins for player operations being added on another branch: there are no snapshots (a
// seek renders from the start) and no wrap stop.
#include "lib/pending_engine.h"

PlayerSnapshot *SavePlayerState(const Player *) { return nullptr; }
int32_t RestorePlayerState(Player *, const PlayerSnapshot *) { return 0; }
void FreePlayerSnapshot(PlayerSnapshot *) {}
size_t PlayerSnapshotBytes(const PlayerSnapshot *) { return 0; }
void SetWrapStops(Player *, int32_t) {}
