#pragma once

// A way of changing a target all or nothing. A run clears what an earlier
// run left, begins, installs its entries, writes the change where it can be
// read back, verifies that, and commits. A change destroyed before commit
// leaves the target as it was, and so does a run killed at any moment.

#include "SFmpq.h"
#include "Verification.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tovrane {

class TargetChange {
public:
    virtual ~TargetChange() = default;

    // Makes the target ready for installed entries, with table room for
    // reserve more names.
    virtual void begin(std::uint32_t reserve) = 0;
    // Whether the target carries a strong signature, which the change breaks.
    virtual bool hasStrongSignature() = 0;
    // Whether the archive being changed holds an entry of that name now.
    virtual bool holds(const std::string& name) = 0;
    // Installs one entry of the package, compressed and encrypted, as it is
    // read; copied hears of each piece. Returns what was installed.
    virtual InstalledEntry install(sfmpq::MPQHANDLE package, const std::string& name,
                                   const std::function<void(std::uint32_t)>& copied) = 0;
    // Takes back space that the change left unused, where it can.
    virtual void compact() = 0;
    // Writes the change out: afterwards resultPath() reads as the changed archive.
    virtual void write() = 0;
    virtual const std::string& resultPath() const = 0;
    // Makes the written change the target's for good.
    virtual void commit() = 0;
};

} // namespace tovrane
