// Stand-in for the plugin's host services in the WebAssembly build, until the loader reads
// through a byte source of its own: the file functions the loader calls, without the host's
// table layouts (which assume 64-bit pointers). The build puts this folder before the
// repository on the include path, so the loader's include of plugin/host_services.h finds it.
#pragma once

#include "base/c_library.h"

// Opens the memory file set by the module loader of engine_exports.cpp; name, mode and
// adapterName are ignored. Returns null when no memory file is set.
void *OpenHostFile(const char *name, int32_t mode, const char *adapterName);

// Copies up to length bytes of the memory file from where the last read ended; returns the
// bytes copied, 0 at its end.
int32_t ReadHostFileFully(void *handle, void *buffer, int32_t length);

// Ends the reading of the memory file.
void CloseHostFile(void *handle);
