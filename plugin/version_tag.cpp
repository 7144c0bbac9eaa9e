// The version tag carried in the plugin file for tools that search it for "$VER:". No code
// reads it: it is marked used so the compiler keeps it, and the link names it as a root
// (plugin.cmake) so that section garbage collection cannot drop it either. It is not exported.
extern "C" __attribute__((used)) const char DbmVersionTag[] =
    "$VER: digibooster.oxp 1.1 (01.07.15) [Android]";
