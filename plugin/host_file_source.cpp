/*
 * Binds a host handle to ReadHostFile, so generic source reads end in the host's Read entry.
 */
#include "plugin/host_file_source.h"
#include "plugin/host_services.h"

ByteSource MakeHostFileSource(void *handle) {
    return ByteSource{handle, ReadHostFile};
}

int32_t ReadHostFileFully(void *handle, void *buffer, int32_t length) {
    const ByteSource source = MakeHostFileSource(handle);
    return ReadSourceFully(&source, buffer, length);
}
