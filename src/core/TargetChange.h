#pragma once

// A way of changing a target all or nothing. A run begins, installs its
// entries, writes the change where it can be read back, verifies it, and
// commits. A change destroyed before commit
// leaves the target as it was, and so does a run killed at any moment.

#include "Compressors.h"
#include "SFmpq.h"
#include "Verification.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrane {

class TargetChange {
public:
    virtual ~TargetChange() = default;

    // Makes the target ready for the named entries. With verify, what the
    // target holds beside them is noted for verify() to hold it to.
    virtual void begin(const std::vector<EntryName>& names, bool verify) = 0;
    // Whether the target carries a strong signature, which the change breaks.
    virtual bool hasStrongSignature() = 0;
    // Whether the archive being changed holds that copy of a name now.
    virtual bool holds(const EntryName& entry) = 0;
    // Installs the package's entry from as that copy of a name, compressed
    // and encrypted, as it is read; copied hears of each piece. Returns what
    // was installed.
    virtual InstalledEntry install(sfmpq::MPQHANDLE package, const std::string& from, const EntryName& entry,
                                   const std::function<void(std::uint32_t)>& copied) = 0;
    // Takes that copy of a name out of the target. Raises ERemoveFile.
    virtual void remove(const EntryName& entry) = 0;
    // Takes back space that the change left unused, where it can.
    virtual void compact() = 0;
    // Writes the change out where it can be read back.
    virtual void write() = 0;
    // Reads the change back: every installed entry as it was installed, and
    // the target's own entries as they were. Raises EVerifyFailed.
    virtual void verify(const ExpectedEntries& installed) = 0;
    // Makes the written change the target's for good.
    virtual void commit() = 0;
    // Once committed: how to give the target back byte for byte as it was
    // before, for as long as nothing else changes it (one line of text), or
    // nothing where this way cannot.
    virtual std::optional<std::string> reversal() const { return std::nullopt; }

    // hook hears, just before the change becomes the target's, the state it
    // leaves the target in (TargetState.h): whatever is kept beside the
    // target about the change is written there first.
    void setCommitHook(std::function<void(const std::string& state)> hook) { commitHook_ = std::move(hook); }

    // How install() compresses what it installs; zlib unless told before begin().
    void setCompression(Compression method) { compression_ = method; }

protected:
    Compression compression() const { return compression_; }

    void reachCommitPoint(const std::string& state)
    {
        if (commitHook_)
            commitHook_(state);
    }

private:
    std::function<void(const std::string&)> commitHook_;
    Compression compression_ = Compression::Zlib;
};

} // namespace tovrane
