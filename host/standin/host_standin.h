// A stand-in for the Ombrix host: HostApi tables over real files and over in-memory files,
// with counts of every call and fault injection, for tests, command-line tools and fuzzers.
//
// HostApi holds plain function pointers, so the callbacks reach the stand-in through one
// process-wide "current host" pointer. ScopedHost makes a stand-in current and installs its
// HostApi into gPluginHost for the lifetime of the scope, restoring the previous values.
#pragma once

#include "plugin/host_services.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Faults counted over the host's lifetime (not reset by ResetCounts). Call numbers count
// from 1; 0 disables a fault.
struct FaultPlan {
    int failOpenAt = 0;          // the k-th open (Open or OpenWithTags) returns null
    int failReadAt = 0;          // the k-th read delivers nothing and returns failReadResult
    int32_t failReadResult = -1; // what the failing read returns (0 or negative)
    int failReadsFrom = 0;       // every read from the k-th on fails likewise
    int shortReadAt = 0;         // the k-th read delivers at most shortReadBytes bytes
    int32_t shortReadBytes = 1;  // (if it would deliver more; 0 makes it a failing read)
    int32_t maxReadLength = 0;   // every read delivers at most this many bytes; 0 unlimited
};

struct HostCounts {
    int opens = 0;         // open calls of either kind, including failed ones
    int tagOpens = 0;      // of which OpenWithTags
    int failedOpens = 0;   // opens that returned null
    int closes = 0;        // Close calls on a handle this host gave out
    int badCloses = 0;     // Close calls on a null, unknown or already closed handle
    int reads = 0;         // Read calls
    int failedReads = 0;   // Read calls that returned less than 1
    int64_t bytesRead = 0; // bytes delivered in total
};

// One open call as the host saw it.
struct OpenRecord {
    std::string name;
    int32_t mode = 0;
    bool withTags = false;                  // OpenWithTags rather than Open
    std::optional<std::string> adapterName; // tag 1 of the list, when present
    bool succeeded = false;
};

// One Read call: where it started, what it asked for and what it delivered (or returned).
struct ReadRecord {
    int64_t position = 0; // file offset before the read
    int32_t asked = 0;
    int32_t result = 0;
};

// One RegisterFileType call, with its arguments.
struct FileTypeRegistration {
    PluginInfo *info = nullptr;
    int32_t type = 0;
    std::optional<std::string> name;
    const void *reserved = nullptr;
    std::optional<std::string> extension;
    int32_t flags = 0;
    int32_t extra = 0;
};

class HostStandIn {
  public:
    static constexpr int kRegistrationEntries = 20;
    static constexpr int kFileEntries = 33;

    // version: the API version the HostApi reports (6 or later enables OpenWithTags).
    explicit HostStandIn(int32_t version = 6);
    ~HostStandIn();
    HostStandIn(const HostStandIn &) = delete;
    HostStandIn &operator=(const HostStandIn &) = delete;

    // The table to hand to the plugin (or to install into gPluginHost).
    const HostApi *Api() const { return &api_; }
    void SetVersion(int32_t version) { api_.version = version; }

    // In-memory files: opening `name` reads these bytes. They take precedence over real files.
    void AddFile(const std::string &name, std::vector<uint8_t> bytes);
    void RemoveFile(const std::string &name);
    // Names that are not in-memory files open real files (read-only) when this is on (default).
    void SetRealFilesAllowed(bool allowed) { realFilesAllowed_ = allowed; }

    FaultPlan faults;

    const HostCounts &counts() const { return counts_; }
    // Clears the counts and the open, read and registration logs. The call numbers the fault plan
    // refers to go on counting from the host's creation (see ResetCallNumbers).
    void ResetCounts();
    // Restarts the call numbering that the fault plan refers to.
    void ResetCallNumbers();
    int openHandles() const { return static_cast<int>(handles_.size()); }
    const std::vector<OpenRecord> &opens() const { return opens_; }
    const std::vector<ReadRecord> &reads() const { return reads_; }
    // Adapter name of the last open (nullopt when it carried none or was a plain Open).
    std::optional<std::string> lastAdapterName() const;
    const std::vector<FileTypeRegistration> &registrations() const { return registrations_; }

    // The host the callbacks reach (set by ScopedHost); null when none is installed.
    static HostStandIn *Current();

    struct OpenFile; // internal

  private:
    friend class ScopedHost;
    friend struct Callbacks;

    void *Open(const char *name, int32_t mode, const HostTagItem *tags, bool withTags);
    int32_t Read(void *handle, void *buffer, int32_t length);
    int32_t Close(void *handle);
    int32_t Register(PluginInfo *info, int32_t type, const char *name, const void *reserved,
                     const char *extension, int32_t flags, int32_t extra);

    HostApi api_{};
    HostFunction registrationTable_[kRegistrationEntries] = {};
    HostFunction fileTable_[kFileEntries] = {};
    std::map<std::string, std::vector<uint8_t>> files_;
    bool realFilesAllowed_ = true;
    std::vector<OpenFile *> handles_;
    HostCounts counts_;
    int openCalls_ = 0; // call numbers for the fault plan
    int readCalls_ = 0;
    std::vector<OpenRecord> opens_;
    std::vector<ReadRecord> reads_;
    std::vector<FileTypeRegistration> registrations_;
};

// Makes `host` the current stand-in and sets gPluginHost.api to its table; the destructor
// restores the previous current host and the previous gPluginHost.
class ScopedHost {
  public:
    explicit ScopedHost(HostStandIn &host);
    ~ScopedHost();
    ScopedHost(const ScopedHost &) = delete;
    ScopedHost &operator=(const ScopedHost &) = delete;

  private:
    HostStandIn *previousHost_;
    PluginHost previousPluginHost_;
};

} // namespace standin
