#pragma once

namespace sfmpq {

// StormLib re-signs an archive that carries a weak signature whenever it
// writes the archive out, and checks signatures through the system's
// libtomcrypt. That library leaves the choice of its big-number arithmetic
// to the program: until one is chosen, signing calls a null pointer. Called
// before StormLib first sees an archive; later calls cost nothing.
void chooseSignatureMath();

} // namespace sfmpq
