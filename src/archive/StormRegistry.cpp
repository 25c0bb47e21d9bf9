/*
 * Reads an archive's names in the first time a listing needs them, and holds the process's one
 * registry.
 */
#include "StormRegistry.h"

#include "CheckedOpen.h"

namespace sfmpq {

HANDLE Archive::listing()
{
    if (storm && namesPending) {
        readNames(storm);
        namesPending = false;
    }
    return storm;
}

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace sfmpq
