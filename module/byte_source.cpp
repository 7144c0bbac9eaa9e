// The memory source and the complete-read rule every reader of a source shares.
#include "module/byte_source.h"

namespace {

// The memory source's read: the next bytes up to length, 0 once all were delivered.
int32_t ReadMemory(void *context, void *buffer, int32_t length) {
    MemorySource *memory = static_cast<MemorySource *>(context);
    const size_t left = memory->size - memory->position;
    if (length < 1 || left == 0) return 0;
    const size_t count = left < size_t(length) ? left : size_t(length);
    memcpy(buffer, memory->data + memory->position, count);
    memory->position += count;
    return static_cast<int32_t>(count);
}

} // namespace

ByteSource MakeMemorySource(MemorySource *memory, const void *data, size_t size) {
    memory->data = static_cast<const uint8_t *>(data);
    memory->size = data != nullptr ? size : 0;
    memory->position = 0;
    return ByteSource{memory, ReadMemory};
}

int32_t ReadSourceFully(const ByteSource *source, void *buffer, int32_t length) {
    if (source == nullptr || source->read == nullptr) return 0;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    int32_t total = 0;
    while (total < length) {
        const int32_t wanted = length - total;
        int32_t delivered = source->read(source->context, bytes + total, wanted);
        if (delivered < 1) break;
        // A reader that claims more than was asked wrote at most what was asked.
        if (delivered > wanted) delivered = wanted;
        total += delivered;
    }
    return total;
}
