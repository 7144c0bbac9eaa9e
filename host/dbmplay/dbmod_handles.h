// Owners of the library's records: a module and a player freed with their own functions.
#pragma once

#include "lib/dbmod.h"

#include <memory>

namespace dbmplay {

struct DbmodModuleFree {
    void operator()(dbmod_module *module) const { dbmod_module_free(module); }
};
using ModuleHandle = std::unique_ptr<dbmod_module, DbmodModuleFree>;

struct DbmodPlayerFree {
    void operator()(dbmod_player *player) const { dbmod_player_free(player); }
};
using PlayerHandle = std::unique_ptr<dbmod_player, DbmodPlayerFree>;

} // namespace dbmplay
