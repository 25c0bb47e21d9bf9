#pragma once

// The adaptive Huffman code that old games compress their sounds with
// (before ADPCM, compression byte 0x01), decoded with every step checked.
//
// StormLib's own decoder trusts the stream: a damaged or hostile sector
// makes it read past its input, run out of its pool of tree items or follow
// a parent that does not exist, which ends the program. This decoder walks
// the very same tree, built from the same nine starting weight tables and
// adapted after every byte the same way, so that every stream StormLib
// decodes comes out byte for byte the same; where StormLib would read or
// write outside its memory, this one stops and says the sector is bad.

#include <cstddef>
#include <optional>

namespace sfmpq {

// Decodes the stream in[0..inSize) (its first byte the tree's type) into
// out, at most outSize bytes, stopping at the stream's end mark or when out
// is full. The number of bytes written; nothing when the stream is damaged
// or writes no byte at all (which StormLib takes for a failure too).
std::optional<std::size_t> decodeHuffman(const unsigned char* in, std::size_t inSize, unsigned char* out,
                                         std::size_t outSize);

} // namespace sfmpq
