#include "SignatureMath.h"

// Kept apart from StormLib's header: the two define some of the same names.
#define LTM_DESC
#include <tomcrypt.h>

#include <mutex>

namespace sfmpq {

void chooseSignatureMath()
{
    static std::once_flag chosen;
    // libtommath is the arithmetic Debian's libtomcrypt is built with.
    std::call_once(chosen, [] { ltc_mp = ltm_desc; });
}

} // namespace sfmpq
