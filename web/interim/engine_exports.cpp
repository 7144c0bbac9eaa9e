// The WebAssembly module's exports over the engine, until the C library is built for this
// target: load a module from bytes in the module's memory, create a player, render 16-bit
// stereo, release. Every function is called from JavaScript; pointers are offsets into the
// module's memory.
#include "base/allocation.h"
#include "module/byte_source.h"
#include "module/loader.h"
#include "player/player.h"

// The exported names (web/CMakeLists.txt lists them for the linker).
#define WEB_EXPORT extern "C"

namespace {

int32_t gLastLoadError = 0; // LoadError of the last failed load, 0 after a success

} // namespace

// size zero-filled bytes for JavaScript to fill (above 0), or 0 when memory runs out.
WEB_EXPORT void *web_alloc(uint32_t size) {
    return AllocZeroed(size, 1);
}

// Gives back a block of web_alloc; 0 is ignored.
WEB_EXPORT void web_release(void *block) {
    Release(block);
}

// Loads the module in size bytes at data; returns it, or 0 with the reason in web_load_error.
WEB_EXPORT Module *web_load(const uint8_t *data, uint32_t size) {
    MemorySource memory;
    const ByteSource source = MakeMemorySource(&memory, data, size);
    int32_t error = 0;
    Module *module = LoadModuleFromSource(&source, &error, nullptr);
    gLastLoadError = module == nullptr ? error : 0;
    return module;
}

// The LoadError of the last failed web_load, 0 after a success.
WEB_EXPORT int32_t web_load_error() {
    return gLastLoadError;
}

WEB_EXPORT void web_module_free(Module *module) {
    if (module != nullptr) FreeModule(module);
}

// A player of module at rate Hz (8000 to 192000) for requests of up to 4096 frames, at 16 dB
// and at the start of song (0-based; a song the module lacks leaves song 0); 0 on failure.
WEB_EXPORT Player *web_player_create(const Module *module, uint32_t rate, uint32_t song) {
    if (module == nullptr) return nullptr;
    Player *player = CreatePlayer(module, rate, 4096);
    if (player == nullptr) return nullptr;
    SetAmplification(player, 16);
    if (song != 0) SetPosition(player, song, 0, 0);
    return player;
}

WEB_EXPORT void web_player_free(Player *player) {
    DestroyPlayer(player);
}

// Renders up to frames (at most 4096) stereo frames into out; returns the frames rendered,
// fewer only when the player is stopped.
WEB_EXPORT uint32_t web_render(Player *player, int16_t *out, uint32_t frames) {
    if (player == nullptr || out == nullptr || frames > 4096) return 0;
    return RenderFrames(player, frames, out);
}
