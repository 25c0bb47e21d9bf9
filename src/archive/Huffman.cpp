// A port of the decoder in StormLib's huffman/huff.cpp (MIT licence,
// Ladislav Zezula and ShadowFlare), with pointers turned into checked
// indexes. StormLib's quick-link table is left out: it never takes effect
// there (an entry counts only above the mark it is stored with, and the
// mark never falls), so decoding always walks the tree from its root.

#include "Huffman.h"

#include <array>
#include <cstdint>

namespace sfmpq {
namespace {

#include "HuffmanWeights.inc"

constexpr int ItemCount = 0x203; // StormLib's pool: 256 bytes, two marks, their parents
constexpr int Head = ItemCount;  // the list's head, an item of its own
constexpr int None = -1;
constexpr unsigned EndMark = 0x100;
constexpr unsigned NewByteMark = 0x101;

struct Item {
    int next = None; // towards lower weights
    int prev = None; // towards higher weights
    unsigned value = 0;
    unsigned weight = 0;
    int parent = None;
    int childLo = None; // the lower-weight child; the higher one is its prev
};

class Bits {
public:
    Bits(const unsigned char* in, std::size_t size) : at_(in), end_(in + size) {}

    bool exhausted() const { return at_ >= end_ && count_ < 7; }

    // Past the input, StormLib reads whatever memory follows: a stream that
    // needs those bits is damaged.
    bool load()
    {
        if (at_ >= end_)
            return false;
        buffer_ |= unsigned(*at_++) << count_;
        count_ += 8;
        return true;
    }
    bool peek7() { return count_ >= 7 || load(); }
    std::optional<unsigned> bit()
    {
        if (count_ == 0 && !load())
            return std::nullopt;
        const unsigned b = buffer_ & 1;
        buffer_ >>= 1;
        --count_;
        return b;
    }
    std::optional<unsigned> byte()
    {
        if (count_ < 8 && !load())
            return std::nullopt;
        const unsigned b = buffer_ & 0xFF;
        buffer_ >>= 8;
        count_ -= 8;
        return b;
    }

private:
    const unsigned char* at_;
    const unsigned char* end_;
    unsigned buffer_ = 0;
    unsigned count_ = 0;
};

class Tree {
public:
    Tree()
    {
        items_[Head].next = items_[Head].prev = Head;
        byByte_.fill(None);
    }

    bool bad() const { return bad_; }

    bool build(unsigned type)
    {
        if ((type & 0x0F) > 0x08)
            return false;
        const unsigned char* weights = StartWeights[type & 0x0F];
        unsigned maxWeight = 0;
        for (unsigned i = 0; i < 0x100; ++i)
            if (weights[i] != 0) {
                byByte_[i] = create(i, weights[i], true);
                maxWeight = fixUp(byByte_[i], maxWeight);
            }
        byByte_[EndMark] = create(EndMark, 1, false);
        byByte_[NewByteMark] = create(NewByteMark, 1, false);
        int lo = last();
        while (!bad_ && lo != Head) {
            const int hi = at(lo).prev;
            if (hi == Head)
                break;
            const int parent = create(0, at(hi).weight + at(lo).weight, true);
            at(lo).parent = parent;
            at(hi).parent = parent;
            at(parent).childLo = lo;
            maxWeight = fixUp(parent, maxWeight);
            lo = at(hi).prev;
        }
        return !bad_;
    }

    // The next value: a byte, EndMark, NewByteMark; nothing when damaged.
    std::optional<unsigned> decodeOne(Bits& bits)
    {
        if (bits.exhausted() || !bits.peek7() || first() == Head)
            return std::nullopt;
        int item = first();
        for (int depth = 0; !bad_ && at(item).childLo != None; ++depth) {
            const std::optional<unsigned> b = bits.bit();
            if (!b || depth > ItemCount)
                return std::nullopt;
            const int lo = at(item).childLo;
            item = *b ? at(lo).prev : lo;
            if (item == Head)
                return std::nullopt;
        }
        if (bad_)
            return std::nullopt;
        return at(item).value;
    }

    // The last item becomes the parent of itself and the new byte.
    void addByte(unsigned value)
    {
        const int parent = last();
        if (parent == Head || value > 0xFF) {
            bad_ = true;
            return;
        }
        const unsigned oldValue = at(parent).value;
        const int hi = create(oldValue, at(parent).weight, false);
        if (bad_ || oldValue >= byByte_.size()) {
            bad_ = true;
            return;
        }
        at(hi).parent = parent;
        byByte_[oldValue] = hi;
        const int lo = create(value, 0, false);
        if (bad_)
            return;
        at(lo).parent = parent;
        at(parent).childLo = lo;
        byByte_[value] = lo;
        strengthen(lo);
    }

    void strengthenByte(unsigned value)
    {
        if (value < byByte_.size())
            strengthen(byByte_[value]);
    }

private:
    Item& at(int i)
    {
        if (i < 0 || i > Head) {
            bad_ = true;
            return items_[Head];
        }
        return items_[i];
    }
    int first() { return items_[Head].next; }
    int last() { return items_[Head].prev; }

    void unlink(int i)
    {
        Item& item = at(i);
        if (item.next == None)
            return;
        if (item.prev == None) {
            bad_ = true;
            return;
        }
        at(item.prev).next = item.next;
        at(item.next).prev = item.prev;
        item.next = item.prev = None;
    }

    // Puts item right after where (towards lower weights).
    void linkAfter(int where, int item)
    {
        const int next = at(where).next;
        if (next == None) {
            bad_ = true;
            return;
        }
        at(item).next = next;
        at(item).prev = at(next).prev;
        at(next).prev = item;
        at(where).next = item;
    }

    int create(unsigned value, unsigned weight, bool atTop)
    {
        if (used_ >= ItemCount) {
            bad_ = true;
            return Head;
        }
        const int i = used_++;
        if (atTop) {
            linkAfter(Head, i);
        } else {
            Item& item = at(i);
            item.next = Head;
            item.prev = last();
            at(last()).next = i;
            items_[Head].prev = i;
        }
        Item& item = at(i);
        item.value = value;
        item.weight = weight;
        item.parent = None;
        item.childLo = None;
        return i;
    }

    // The first item from i towards higher weights that weighs at least
    // weight; the head when none does.
    int higherOrEqual(int i, unsigned weight)
    {
        if (i == None)
            return Head;
        for (int steps = 0; i != Head; ++steps) {
            if (steps > ItemCount || bad_) {
                bad_ = true;
                return Head;
            }
            if (at(i).weight >= weight)
                return i;
            i = at(i).prev;
        }
        return Head;
    }

    unsigned fixUp(int i, unsigned maxWeight)
    {
        if (bad_)
            return maxWeight;
        if (at(i).weight < maxWeight) {
            const int higher = higherOrEqual(last(), at(i).weight);
            unlink(i);
            linkAfter(higher, i);
            return maxWeight;
        }
        return at(i).weight;
    }

    // Adds one to the weight of item and of every item above it, keeping
    // the list in order of weight by swapping places in the tree.
    void strengthen(int i)
    {
        for (int steps = 0; i != None && !bad_; i = at(i).parent, ++steps) {
            if (steps > ItemCount || i == Head) {
                bad_ = true;
                return;
            }
            ++at(i).weight;
            const int higher = higherOrEqual(at(i).prev, at(i).weight);
            const int swap = at(higher).next;
            if (swap == i)
                continue;
            if (swap == Head || swap == None) {
                bad_ = true;
                return;
            }
            unlink(swap);
            linkAfter(i, swap);
            unlink(i);
            linkAfter(higher, i);
            const int swapParent = at(swap).parent;
            const int parent = at(i).parent;
            if (swapParent == None || parent == None) {
                bad_ = true;
                return;
            }
            const int swapSiblingLo = at(swapParent).childLo;
            if (at(parent).childLo == i)
                at(parent).childLo = swap;
            if (swapSiblingLo == swap)
                at(swapParent).childLo = i;
            at(i).parent = swapParent;
            at(swap).parent = parent;
        }
    }

    std::array<Item, ItemCount + 1> items_{};
    std::array<int, 0x102> byByte_{};
    int used_ = 0;
    bool bad_ = false;
};

} // namespace

std::optional<std::size_t> decodeHuffman(const unsigned char* in, std::size_t inSize, unsigned char* out,
                                         std::size_t outSize)
{
    if (outSize == 0 || !in || !out)
        return std::nullopt;
    Bits bits(in, inSize);
    const std::optional<unsigned> type = bits.byte();
    if (!type)
        return std::nullopt;
    const bool typeZero = *type == 0;
    Tree tree;
    if (!tree.build(*type))
        return std::nullopt;
    std::size_t written = 0;
    while (true) {
        std::optional<unsigned> value = tree.decodeOne(bits);
        if (!value)
            return std::nullopt;
        if (*value == EndMark)
            break;
        if (*value == NewByteMark) {
            value = bits.byte();
            if (!value)
                return std::nullopt;
            tree.addByte(*value);
            if (!typeZero)
                tree.strengthenByte(*value);
        }
        if (tree.bad() || *value > 0xFF)
            return std::nullopt;
        out[written++] = static_cast<unsigned char>(*value);
        if (written >= outSize)
            break;
        if (typeZero)
            tree.strengthenByte(*value);
        if (tree.bad())
            return std::nullopt;
    }
    if (written == 0)
        return std::nullopt;
    return written;
}

} // namespace sfmpq
