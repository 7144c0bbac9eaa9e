// The NUL-padded text fields of the file's records.
#include "base/allocation.h"
#include "module/load_context.h"

size_t PaddedTextLength(const uint8_t *text, size_t width) {
    if (text[width - 1] != 0) return width;
    size_t length = 0;
    // The last byte is zero here, so the scan stops inside the field.
    while (text[length] != 0)
        ++length;
    return length;
}

char *CopyText(const uint8_t *text, size_t length) {
    // The extra zeroed byte ends the copy, so length 0 gives an empty string.
    char *copy = static_cast<char *>(AllocZeroed(length + 1, 1));
    if (copy == nullptr) return nullptr;
    if (length > 0) memcpy(copy, text, length);
    return copy;
}
