/*
 * Plays the host's side of the plugin interface and logs what the plugin does with it. Static
 * callbacks in the HostApi tables look up the current HostStandIn and forward to its private
 * methods, which serve in-memory or real files, apply the planned faults and record each call. A
 * ScopedHost must be alive for the callbacks to find a host. Handles given to the plugin are
 * OpenFile pointers owned by the host and listed in handles_ until they are closed.
 */
#include "host/standin/host_standin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace standin {

namespace {

// Not owned. ScopedHost sets and restores it, and the destructor of the host it points to clears
// it.
HostStandIn *gCurrentHost = nullptr;

} // namespace

// An open handle: either a view of an in-memory file or a real file.
struct HostStandIn::OpenFile {
    std::vector<uint8_t> bytes; // copy of the in-memory file (stable while the handle lives)
    bool real = false;
    std::FILE *file = nullptr;
    size_t position = 0;
};

// The functions stored in the HostApi tables; each forwards to the current host.
struct Callbacks {
    // Like the other callbacks this also works with no current host: opens then give null, a read
    // gives -1, and close and register give 0.
    static void *Open(const char *name, int32_t mode) {
        HostStandIn *host = HostStandIn::Current();
        return host != nullptr ? host->Open(name, mode, nullptr, false) : nullptr;
    }
    static void *OpenWithTags(const char *name, int32_t mode, const HostTagItem *tags) {
        HostStandIn *host = HostStandIn::Current();
        return host != nullptr ? host->Open(name, mode, tags, true) : nullptr;
    }
    static int32_t Read(void *handle, void *buffer, int32_t length) {
        HostStandIn *host = HostStandIn::Current();
        return host != nullptr ? host->Read(handle, buffer, length) : -1;
    }
    static int32_t Close(void *handle) {
        HostStandIn *host = HostStandIn::Current();
        return host != nullptr ? host->Close(handle) : 0;
    }
    static int32_t RegisterFileType(PluginInfo *info, int32_t type, const char *name,
                                    const void *reserved, const char *extension, int32_t flags,
                                    int32_t extra) {
        HostStandIn *host = HostStandIn::Current();
        return host != nullptr ? host->Register(info, type, name, reserved, extension, flags, extra)
                               : 0;
    }
};

HostStandIn::HostStandIn(int32_t version) {
    // The tables hold one generic function type, so a caller must cast an entry back to its real
    // signature before calling it. Entries not set here stay null.
    fileTable_[HostFileOpen] = reinterpret_cast<HostFunction>(&Callbacks::Open);
    fileTable_[HostFileClose] = reinterpret_cast<HostFunction>(&Callbacks::Close);
    fileTable_[HostFileRead] = reinterpret_cast<HostFunction>(&Callbacks::Read);
    fileTable_[HostFileOpenWithTags] = reinterpret_cast<HostFunction>(&Callbacks::OpenWithTags);
    registrationTable_[HostRegisterFileType] =
        reinterpret_cast<HostFunction>(&Callbacks::RegisterFileType);
    // api_ points into this object's own arrays; a copied host would point at the tables of the
    // original, which is why copying is deleted.
    api_.version = version;
    api_.registrationTable = registrationTable_;
    api_.fileTable = fileTable_;
}

HostStandIn::~HostStandIn() {
    // Handles the plugin left open are released here, so they must not be used once the host is
    // gone.
    for (OpenFile *file : handles_) {
        if (file->file != nullptr) std::fclose(file->file);
        delete file;
    }
    if (gCurrentHost == this) gCurrentHost = nullptr;
}

void HostStandIn::AddFile(const std::string &name, std::vector<uint8_t> bytes) {
    files_[name] = std::move(bytes);
}

void HostStandIn::RemoveFile(const std::string &name) {
    files_.erase(name);
}

void HostStandIn::ResetCounts() {
    counts_ = HostCounts{};
    opens_.clear();
    reads_.clear();
    registrations_.clear();
}

void HostStandIn::ResetCallNumbers() {
    openCalls_ = 0;
    readCalls_ = 0;
}

std::optional<std::string> HostStandIn::lastAdapterName() const {
    if (opens_.empty()) return std::nullopt;
    return opens_.back().adapterName;
}

HostStandIn *HostStandIn::Current() {
    return gCurrentHost;
}

void *HostStandIn::Open(const char *name, int32_t mode, const HostTagItem *tags, bool withTags) {
    // Counted before anything can fail, so unsuccessful opens use up call numbers too: failOpenAt
    // 2 hits the second call even if the first found no file.
    ++openCalls_;
    ++counts_.opens;
    if (withTags) ++counts_.tagOpens;
    OpenRecord record;
    record.name = name != nullptr ? name : "";
    record.mode = mode;
    record.withTags = withTags;
    // A plain Open passes null tags and skips the loop; a list has to finish with HostTagEnd. If
    // the adapter tag occurs twice, the last one counts.
    for (const HostTagItem *tag = tags; tag != nullptr && tag->tag != HostTagEnd; ++tag) {
        if (tag->tag == HostTagAdapterName) {
            // The host's tag values are integers that carry pointers.
            const char *adapter =
                reinterpret_cast<const char *>(tag->value); // NOLINT(performance-no-int-to-ptr)
            // A tag with a null value is recorded as an empty string, which keeps it apart from a
            // list without the tag, where adapterName stays nullopt.
            record.adapterName = adapter != nullptr ? std::string(adapter) : std::string();
        }
    }

    OpenFile *file = nullptr;
    const bool injected = faults.failOpenAt != 0 && openCalls_ == faults.failOpenAt;
    if (!injected && name != nullptr) {
        auto found = files_.find(name);
        if (found != files_.end()) {
            file = new OpenFile;
            file->bytes = found->second;
        } else if (realFilesAllowed_) {
            std::FILE *real = std::fopen(name, "rb");
            if (real != nullptr) {
                file = new OpenFile;
                file->real = true;
                file->file = real;
            }
        }
    }
    record.succeeded = file != nullptr;
    opens_.push_back(std::move(record));
    if (file == nullptr) {
        ++counts_.failedOpens;
        return nullptr;
    }
    handles_.push_back(file);
    return file;
}

int32_t HostStandIn::Read(void *handle, void *buffer, int32_t length) {
    ++readCalls_;
    ++counts_.reads;
    // The handle is only compared with the open ones, not dereferenced, so a pointer that is not
    // in the list is refused with -1.
    auto found = std::find(handles_.begin(), handles_.end(), static_cast<OpenFile *>(handle));
    const bool failing = (faults.failReadAt != 0 && readCalls_ == faults.failReadAt) ||
                         (faults.failReadsFrom != 0 && readCalls_ >= faults.failReadsFrom);
    const int64_t position =
        found != handles_.end() ? static_cast<int64_t>((*found)->position) : -1;
    if (found == handles_.end() || failing || length < 0 || buffer == nullptr) {
        ++counts_.failedReads;
        // A planned fault outranks bad arguments: its failReadResult is returned even for an
        // unknown handle. In both cases the file position stays put.
        const int32_t result = failing ? faults.failReadResult : -1;
        reads_.push_back({position, length, result});
        return result;
    }
    OpenFile *file = *found;
    size_t wanted = static_cast<size_t>(length);
    // The limits combine and the smallest wins: a request for 1000 bytes with maxReadLength 512
    // and shortReadBytes 100 on this call delivers 100. A negative shortReadBytes counts as 0.
    if (faults.maxReadLength > 0) wanted = std::min(wanted, size_t(faults.maxReadLength));
    if (faults.shortReadAt != 0 && readCalls_ == faults.shortReadAt) {
        wanted = std::min(wanted, size_t(std::max<int32_t>(faults.shortReadBytes, 0)));
    }
    size_t delivered = 0;
    if (file->real) {
        delivered = wanted > 0 ? std::fread(buffer, 1, wanted, file->file) : 0;
    } else {
        const size_t available =
            file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
        delivered = std::min(wanted, available);
        if (delivered > 0) std::memcpy(buffer, file->bytes.data() + file->position, delivered);
    }
    // For a real file this only feeds the read log, since fread moves the FILE's own position; for
    // an in-memory file it is the read position itself.
    file->position += delivered;
    counts_.bytesRead += static_cast<int64_t>(delivered);
    // Zero bytes count as a failed read whatever the cause, so an ordinary read at the end of a
    // file raises failedReads too.
    if (delivered == 0) ++counts_.failedReads;
    reads_.push_back({position, length, static_cast<int32_t>(delivered)});
    return static_cast<int32_t>(delivered);
}

int32_t HostStandIn::Close(void *handle) {
    auto found = std::find(handles_.begin(), handles_.end(), static_cast<OpenFile *>(handle));
    if (found == handles_.end()) {
        ++counts_.badCloses;
        return -1;
    }
    ++counts_.closes;
    // Copied out first because erase invalidates the iterator.
    OpenFile *file = *found;
    handles_.erase(found);
    if (file->file != nullptr) std::fclose(file->file);
    delete file;
    return 0;
}

int32_t HostStandIn::Register(PluginInfo *info, int32_t type, const char *name,
                              const void *reserved, const char *extension, int32_t flags,
                              int32_t extra) {
    FileTypeRegistration registration;
    registration.info = info;
    registration.type = type;
    // A null name or extension stays nullopt, so the log can tell it from an empty string.
    if (name != nullptr) registration.name = name;
    registration.reserved = reserved;
    if (extension != nullptr) registration.extension = extension;
    registration.flags = flags;
    registration.extra = extra;
    registrations_.push_back(std::move(registration));
    return 0;
}

// Scopes nest: each one remembers the host and the gPluginHost it found. The host must outlive its
// scope, because gPluginHost.api points into it.
ScopedHost::ScopedHost(HostStandIn &host)
    : previousHost_(gCurrentHost), previousPluginHost_(gPluginHost) {
    gCurrentHost = &host;
    gPluginHost.api = host.Api();
}

ScopedHost::~ScopedHost() {
    // Puts back exactly what the constructor found, so nested scopes must end in reverse order of
    // their creation.
    gCurrentHost = previousHost_;
    gPluginHost = previousPluginHost_;
}

} // namespace standin
