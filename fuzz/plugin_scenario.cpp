// Scenario (b): the whole plugin, through its seven exports, on arbitrary bytes as a file.
#include "fuzz/fuzz_scenarios.h"
#include "fuzz/input_choices.h"

#include "host/standin/host_standin.h"
#include "plugin/stream.h"

#include <algorithm>
#include <cstring>

namespace dbmfuzz {

namespace {

constexpr const char *kFileName = "fuzz.dbm";
constexpr int16_t kCanary = 0x5A5A;
constexpr size_t kGuardSamples = 16;

// Request sizes: empty, tiny, tick-sized, a slice, just above a slice, several slices.
constexpr uint32_t kRequestSizes[] = {0, 1, 2, 3, 100, 441, 882, 1000, 4096, 44100, 44101, 100000};

// Holds references, so the exports, the host and the choices have to outlive it. A second Stream
// call goes on with the same sequence of choices.
class PluginRun {
  public:
    PluginRun(const PluginExports &plugin, standin::HostStandIn &host, Choices &choices)
        : plugin_(plugin), host_(host), choices_(choices) {}

    // Streams up to budget frames in calls of varied sizes; "" or the first fault.
    std::string Stream(StreamState *stream, uint32_t budget) {
        for (int call = 0; call < 48 && budget > 0; ++call) {
            const uint32_t frames = std::min(choices_.Pick(kRequestSizes), budget);
            std::string fault = StreamOnce(stream, frames);
            if (!fault.empty()) return "StreamSamples call " + std::to_string(call) + ": " + fault;
            // An empty request still costs one frame, so the budget falls with each call.
            budget -= std::min(std::max<uint32_t>(frames, 1), budget);
        }
        return "";
    }

  private:
    std::string StreamOnce(StreamState *stream, uint32_t frames) {
        buffer_.assign(2 * static_cast<size_t>(frames) + kGuardSamples, kCanary);
        // The two outputs start at values that no check below accepts, so a field the plugin
        // leaves unwritten shows up as a fault.
        SampleRequest request{buffer_.data(), frames, 0xDEAD, 0x7777};
        const uint32_t before = stream->framesStreamed;
        const bool hadPlayer = stream->player != nullptr;
        if (plugin_.StreamSamples(stream, &request) != 0) return "result not 0";
        if (request.buffer != buffer_.data() || request.frames != frames)
            return "request inputs changed";
        if (request.framesDone > frames) return "more frames done than asked";
        if (request.endOfStream != 0 && request.endOfStream != 1) return "end flag";
        for (size_t i = 2 * static_cast<size_t>(frames); i < buffer_.size(); ++i)
            if (buffer_[i] != kCanary) return "wrote past the buffer";
        if (stream->frameLimit != StreamFrameLimit) return "frame limit changed";
        if (stream->framesStreamed > stream->frameLimit) return "streamed past the limit";
        // A rewind whose file is gone leaves a stream without a player. Calls on it still have to
        // succeed, with no frames and the end flag at 0.
        if (!hadPlayer) {
            if (request.framesDone != 0 || request.endOfStream != 0)
                return "a stream without player delivered";
            return "";
        }
        // At the limit nothing more may be delivered or counted. The end flag may be 0 or 1 here.
        if (before == stream->frameLimit) {
            if (request.framesDone != 0 || stream->framesStreamed != before)
                return "an ended stream counted frames";
            return "";
        }
        if (stream->framesStreamed != before + request.framesDone) return "frame count drifted";
        // The call that reaches the limit has to report the end itself, not the one after it. With
        // 100 frames left, a call that counts 100 sets the flag and one that counts 99 does not.
        if ((request.endOfStream == 1) != (stream->framesStreamed == stream->frameLimit))
            return "end flag disagrees with the count";
        if (host_.openHandles() != 0) return "a file is left open";
        return "";
    }

    const PluginExports &plugin_;
    standin::HostStandIn &host_;
    Choices &choices_;
    std::vector<int16_t> buffer_;
};

bool RequestUntouched(const StreamRequest &request, const StreamRequest &before) {
    // Comparing the raw bytes also catches a change to a field this scenario never names.
    return std::memcmp(&request, &before, sizeof request) == 0;
}

} // namespace

std::string RunPluginScenario(const PluginExports &plugin, const uint8_t *data, size_t size) {
    Choices choices(HashBytes(data, size));
    standin::HostStandIn host(choices.OneIn(2) ? 6 : 5);
    host.SetRealFilesAllowed(false);
    host.AddFile(kFileName, std::vector<uint8_t>(data, data + size));
    // Now and then a host that delivers every read in pieces (never under 4 bytes, the probe).
    if (choices.OneIn(4)) host.faults.maxReadLength = 4 + static_cast<int32_t>(choices.Below(64));
    standin::ScopedHost scope(host);

    PluginInfo info{};
    info.hostVersion = 5 + static_cast<int32_t>(choices.Below(2));
    info.hostRevision = static_cast<int32_t>(choices.Below(5));
    if (plugin.InitPlugin(&info, host.Api()) != 1) return "InitPlugin did not return 1";
    if (std::strcmp(plugin.GetFormatName(), "DigiBooster") != 0) return "format name";

    StreamRequest request{};
    // Arbitrary bits, so that the check after the open can tell whether the caller's flags were
    // kept and StreamFlagsSet added to them.
    request.flags = static_cast<uint32_t>(choices.Next());
    request.adapter = choices.OneIn(2) ? "fuzz-adapter" : nullptr;
    const StreamRequest before = request;
    StreamState *stream = plugin.OpenStream(kFileName, &request);
    if (host.openHandles() != 0) return "OpenStream left a file open";
    // A refusal is a normal outcome for arbitrary bytes, provided the request is as the caller
    // left it. There is no stream to close then, only the plugin.
    if (stream == nullptr) {
        plugin.ClosePlugin();
        return RequestUntouched(request, before) ? "" : "a refused open wrote the request";
    }
    if (request.length != StreamFrameLimit || request.channels != 2 || request.bits != 16 ||
        request.frequency != 44100 || request.flags != (before.flags | StreamFlagsSet) ||
        std::memcmp(request.hostPrivate, before.hostPrivate, sizeof request.hostPrivate) != 0)
        return "OpenStream request outputs";
    if (stream->module == nullptr || stream->player == nullptr || stream->framesStreamed != 0)
        return "an open stream without module or player";

    PluginRun run(plugin, host, choices);
    const uint32_t frames = PluginScenarioFrames(stream->module->trackCount);
    // Two thirds of the frames are streamed before the seek and one third after it: 900 would give
    // 600 and 300.
    std::string fault = run.Stream(stream, frames * 2 / 3);

    if (fault.empty()) {
        // A stream close to its four hours, to cross the limit with the overshoot rule.
        if (choices.OneIn(6)) stream->framesStreamed = stream->frameLimit - choices.Below(5000);
        // A file gone before the rewind leaves a silent stream.
        const bool removed = choices.OneIn(8);
        if (removed) host.RemoveFile(kFileName);
        const uint32_t position = choices.OneIn(4) ? 1000 : 0;
        const uint32_t streamed = stream->framesStreamed;
        const Player *player = stream->player;
        plugin.SeekStream(stream, position);
        if (host.openHandles() != 0) fault = "SeekStream left a file open";
        // Only a seek to 0 on a stream that has already counted frames is a rewind. A seek to
        // 1000, or to 0 at the very start, has to leave the player and the count alone.
        if (position != 0 || streamed == 0) {
            if (stream->player != player || stream->framesStreamed != streamed)
                fault = "a seek that does nothing changed the stream";
        } else if (stream->framesStreamed != 0) {
            fault = "a rewind did not restart the count";
        } else if (removed && (stream->player != nullptr || stream->module != nullptr)) {
            // With the file gone nothing can be loaded again, so both pointers have to be null.
            fault = "a rewind of a removed file kept a player";
        } else if ((stream->player == nullptr) != (stream->module == nullptr) && !removed) {
            fault = "a rewind kept half a stream";
        }
        if (!fault.empty()) fault = "SeekStream: " + fault;
    }
    // After a rewind that lost its player, this pass exercises the branch of StreamOnce for a
    // stream without one.
    if (fault.empty()) fault = run.Stream(stream, frames / 3);
    // Stream and plugin are closed even after a fault, and the handle check below adds its message
    // only if there was none before.
    plugin.CloseStream(stream);
    plugin.ClosePlugin();
    if (fault.empty() && host.openHandles() != 0) fault = "CloseStream left a file open";
    return fault.empty() ? fault : "plugin: " + fault;
}

} // namespace dbmfuzz
