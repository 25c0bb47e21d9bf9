#pragma once

// What an undo record says of its run: the text of its entry "record.txt".
// The record itself is an MPQ archive (N.record, RecordFolderNames.h) that
// holds this entry and the original content of each replaced name, the
// i-th as "original\<i>" (originalEntryName).
//
// Version 2, sealed (Seal.h), one line each, a key and its words one space
// apart, in this order:
//   "mpqtovrane undo record 2"
//   "title" <word>                      the package's title
//   "package" <word>                    the package's file name
//   "time" <decimal>                    seconds since 1970 when the run was written
//   "added"<at> <word>                  a name the run added, once each
//   "replaced"<at> <word>               a name it replaced, in the order of the originals
//   "installed"<at> <word> <size> <digest>...
//                                       a copy as installed: its size, and the checksum
//                                       (Checksum.h) of each 16 MiB segment, at least one
//   "original" <digest>                 the checksum of each original, in the order of
//                                       "replaced", one for each
//   "check" <digest>                    the seal
// A word is written with every byte up to and including the space, "%" and
// DEL as "%XX" (upper-case hex; read back in either case). <at> is empty for
// the neutral copy of a name, or "@" and the copy's language in decimal
// ("replaced@1031 x.txt"). Lines of fewer than two words and keys no version
// writes are passed over; a word that does not unescape, a language past
// 65535, a time or size that is no number or a missing digest is refused.
//
// Version 1: "mpqtovrane undo record 1", the same lines without "original"
// lines, and no seal; languages came after it, so it names none.

#include "EntryName.h"
#include "Parsed.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

inline constexpr int RecordVersion = 2;
inline constexpr const char* RecordMetadataEntry = "record.txt";
// Far more than the names and checksums of the largest run take: a larger
// claim is damage, not something to read into memory.
inline constexpr std::uint32_t MaxRecordMetadataSize = 16u << 20;

// The record's entry that holds the original content of the index-th
// replaced name.
std::string originalEntryName(std::size_t index);

struct RecordedEntry {
    std::string name;
    std::uint32_t size = 0;
    std::vector<std::string> digests; // one per verification segment (Checksum::digest)
    std::uint16_t locale = 0;         // the language of the copy installed
};

struct RecordMetadata {
    std::string title;     // the package's title, as its settings hold it
    std::string package;   // the package's file name
    std::int64_t time = 0; // when the run was written, in seconds since 1970
    std::vector<EntryName> added;
    std::vector<EntryName> replaced; // in the order their originals are kept
    std::vector<RecordedEntry> installed;
    // A checksum of each original as it was kept (Checksum::digest), in the
    // order of replaced; none in a record of version 1.
    std::vector<std::string> originalDigests;
};

std::string recordMetadataText(const RecordMetadata& record);
Parsed<RecordMetadata> parseRecordMetadata(const std::string& text);

} // namespace tovrane
