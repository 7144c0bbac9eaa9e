// The four stream exports: open a DBM0 file through the host, pull PCM from its player,
// rewind by reloading, close.
#include "plugin/stream.h"
#include "base/allocation.h"
#include "plugin/host_file_source.h"
#include "plugin/host_services.h"
#include "plugin/module_file_load.h"

namespace {

// Length of text when it is shorter than limit, else limit; reads at most limit bytes, so an
// unterminated or huge host string is never walked to its end.
size_t BoundedLength(const char *text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length] != '\0')
        length++;
    return length;
}

// The adapter the stream loads (and reloads) its file with: the stored name, or null when it
// is empty.
const char *AdapterOf(const StreamState *stream) {
    return stream->adapterName[0] != '\0' ? stream->adapterName : nullptr;
}

// True when the file starts with "DBM0", read as the loader reads it.
bool ProbeMagic(const char *name, const char *adapterName) {
    void *file = OpenHostFile(name, 0, adapterName);
    if (file == nullptr) return false;
    char head[4] = {0, 0, 0, 0};
    const int32_t have = ReadHostFileFully(file, head, 4);
    CloseHostFile(file);
    return have == 4 && memcmp(head, ModuleMagic, 4) == 0;
}

// Loads the module from the stored names and makes its player; stores what it obtained, so a
// failure leaves the stream without module, or with a module but without player.
void LoadStream(StreamState *stream) {
    stream->module = LoadModule(stream->fileName, nullptr, AdapterOf(stream));
    if (stream->module == nullptr) return;
    stream->player = CreatePlayer(stream->module, StreamFrequency, StreamSliceFrames);
    if (stream->player == nullptr) return;
    SetAmplification(stream->player, StreamAmplification);
}

// Destroys the player before the module it borrows; both may be missing.
void ReleaseStreamContents(StreamState *stream) {
    DestroyPlayer(stream->player);
    stream->player = nullptr;
    FreeModule(stream->module);
    stream->module = nullptr;
}

} // namespace

DBM_EXPORT StreamState *OpenStream(const char *name, StreamRequest *request) {
    if (gPluginHost.api == nullptr || name == nullptr || request == nullptr) return nullptr;
    // Names are measured before any copy or file access: a name that does not fit is refused,
    // since a shortened one would name another file or adapter than the host meant.
    size_t nameLength = BoundedLength(name, StreamFileNameSize);
    if (nameLength >= StreamFileNameSize) return nullptr;
    const char *adapter = gPluginHost.api->version >= 6 ? request->adapter : nullptr;
    size_t adapterLength = adapter != nullptr ? BoundedLength(adapter, StreamAdapterNameSize) : 0;
    if (adapterLength >= StreamAdapterNameSize) return nullptr;

    StreamState *stream = static_cast<StreamState *>(AllocZeroed(1, sizeof(StreamState)));
    if (stream == nullptr) return nullptr;
    memcpy(stream->fileName, name, nameLength);
    memcpy(stream->adapterName, adapter != nullptr ? adapter : "", adapterLength);

    // The probe takes the request's adapter as the host gave it, an empty one included.
    if (ProbeMagic(stream->fileName, adapter)) LoadStream(stream);
    if (stream->player == nullptr) {
        ReleaseStreamContents(stream);
        Release(stream);
        return nullptr;
    }
    stream->frameLimit = StreamFrameLimit;
    stream->framesStreamed = 0;

    request->length = StreamFrameLimit;
    request->channels = StreamChannels;
    request->bits = StreamBits;
    request->frequency = StreamFrequency;
    request->flags |= StreamFlagsSet;
    return stream;
}

DBM_EXPORT void CloseStream(StreamState *stream) {
    if (stream == nullptr) return;
    ReleaseStreamContents(stream);
    Release(stream);
}

DBM_EXPORT void SeekStream(StreamState *stream, uint32_t position) {
    if (stream == nullptr || position != 0 || stream->framesStreamed == 0) return;
    ReleaseStreamContents(stream);
    LoadStream(stream);
    // Rewound even when the reload failed: the silent stream then has nothing to rewind.
    stream->framesStreamed = 0;
}

DBM_EXPORT int32_t StreamSamples(StreamState *stream, SampleRequest *request) {
    if (request == nullptr) return 0;
    request->framesDone = 0;
    request->endOfStream = 0;
    if (stream == nullptr || request->buffer == nullptr || stream->player == nullptr) return 0;
    uint32_t left = request->frames;
    int16_t *output = request->buffer;
    while (left > 0) {
        uint32_t slice = left < StreamSliceFrames ? left : StreamSliceFrames;
        uint32_t got = RenderFrames(stream->player, slice, output);
        if (got == 0) break;
        request->framesDone += got;
        stream->framesStreamed += got;
        if (stream->framesStreamed >= stream->frameLimit) {
            // Frames past the limit were written but are not delivered.
            request->framesDone -= stream->framesStreamed - stream->frameLimit;
            request->endOfStream = 1;
            stream->framesStreamed = stream->frameLimit;
            break;
        }
        output += static_cast<size_t>(got) * StreamChannels;
        left -= got;
    }
    return 0;
}
