// Loading a module from a file the host opens: the plugin's way to the loader, also used by
// the programs and tests that stand in for a host.
#pragma once

#include "module/loader.h"

// Loads the module at path (opened through the host with adapterName, which may be null).
// Returns the module, owned by the caller, or null with the LoadError stored through errorOut
// when given: LoadOpenFailed when the host cannot open the file (nothing is read or closed
// then). An opened file is closed exactly once, whatever the load's outcome.
Module *LoadModule(const char *path, int32_t *errorOut, const char *adapterName);

// LoadModule that also fills report (when not null) with what the load saw of the file (all
// zero after a failed open); the module and the error are exactly those of LoadModule.
Module *LoadModuleWithReport(const char *path, int32_t *errorOut, const char *adapterName,
                             LoadReport *report);
