#pragma once

namespace tovrane::platform {

// StormLib 9.22 on Linux closes descriptor 0 when it fails to open a file (a
// creation tries an open first, so every creation does too): whatever the
// process held there is gone, and the number goes to the next file anyone
// opens, which the next such failure closes in turn. The standard
// descriptors are therefore kept taken, by /dev/null where one is closed,
// before and after every open, so that the stray close only ever hits one
// of them. StormLib on Windows works with handles of its own and needs
// nothing of this.
void keepStandardStreamsTaken();

} // namespace tovrane::platform
