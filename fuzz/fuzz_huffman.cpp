// A sound's sectors come from the target, as its game (or a hostile map
// maker) wrote them: the Huffman decoder gets whatever bytes they hold.
// The first input byte sets the room the output has, the rest is the
// stream, its tree's type first.

#include "Huffman.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t room = 1 + std::size_t(data[0]) * 64;
    std::vector<unsigned char> out(room);
    const auto got = sfmpq::decodeHuffman(data + 1, size - 1, out.data(), out.size());
    if (got && (*got == 0 || *got > room))
        std::abort();
    return 0;
}
