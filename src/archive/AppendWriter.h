#pragma once

// Changes a format-1 or format-2 archive in place, at the cost of the change
// rather than of the archive: every byte of the archive stays where it is.
// New entries, a new "(listfile)" and "(attributes)" where the archive has
// them, and new hash and block tables go behind the end of the file and are
// flushed; only then is the header, which lies within one 512-byte sector,
// rewritten to point at the new tables, and flushed. Until the header is
// rewritten the file is the old archive with bytes behind it, which readers
// ignore; afterwards it is the new one. undo() puts the old header back and
// cuts the file to its old length.
//
// Entries are written as the archive library writes them on a patch run:
// sectors of the archive's sector size, compressed by the method given (zlib,
// PKWARE or the implode flag), behind a sector offset table, encrypted with
// the key of the entry's name.

#include "AppendObserver.h"
#include "AppendedTables.h"
#include "Compressors.h"
#include "Exception.h"
#include "File.h"
#include "TableChange.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrane {

// errorCode: the system's error number where a call on the file failed.
class EAppendFailed : public Exception {
public:
    explicit EAppendFailed(const std::string& what, int errorCode = 0) : Exception(what), code_(errorCode) {}
    int errorCode() const { return code_; }

private:
    int code_;
};

class AppendWriter {
public:
    // Why the archive at path cannot be changed by appending newNames names
    // and about addedBytes of content; empty when it can.
    static std::string unsuitable(const std::string& path, std::size_t newNames, std::uint64_t addedBytes);

    // Whether the writer flushes the data before the header and the header
    // itself, as a change in place must, or leaves flushing the whole file
    // to its caller, as a working copy that is flushed once before it
    // replaces the target can.
    enum class Flushes { Each, ByCaller };

    // Opens the archive for writing; throws EAppendFailed when it cannot.
    // Compression::None is not among its methods: such entries go through a copy.
    explicit AppendWriter(const std::string& path, AppendObserver observer = {},
                          Compression compression = Compression::Zlib, Flushes flushes = Flushes::Each);
    ~AppendWriter();
    AppendWriter(const AppendWriter&) = delete;
    AppendWriter& operator=(const AppendWriter&) = delete;

    // Which checksums each entry written from now on takes: those that the
    // archive's attributes (their content; none without) keep for every
    // entry. Both, unless told.
    void takeChecksumsFor(const std::optional<std::string>& attributes);

    // Whether the archive holds an entry of that name in that language (0:
    // the neutral copy).
    bool holds(const std::string& name, std::uint16_t locale = 0) const;

    // One entry at a time: its name, size and language, then exactly size
    // bytes. It takes the place of that language's copy alone.
    void beginEntry(const std::string& name, std::uint32_t size, std::uint16_t locale = 0);
    void write(const unsigned char* data, std::size_t count);
    void finishEntry();
    // Takes the entry of that name out: its slot is marked deleted, its row
    // freed, its name dropped from the list. False when there is none.
    bool remove(const std::string& name, std::uint16_t locale = 0);

    // Appends the new list and attributes (from the old ones' content, as
    // the archive library reads them; nothing for an archive without them),
    // then the tables, and flushes everything.
    void writeTables(const std::optional<std::string>& oldList, const std::optional<std::string>& oldAttributes);
    // Whether the file still holds the header it had when opened, as the
    // same file at path: nobody else has changed or replaced it.
    bool untouchedByOthers() const;
    // Where the header lies, and what switchHeader() writes there.
    std::uint64_t headerPos() const { return mpqPos_; }
    std::string newHeader() const;
    // Points the header at the new tables and flushes it.
    void switchHeader();
    // Back to the archive as it was: the old header, the old length.
    void undo();

    // The block-table rows and hash slots as they were, and as they are now
    // written, for verification: every row and slot the change did not
    // touch must be equal.
    const std::vector<std::uint32_t>& oldHashes() const { return tables_.oldHashes(); }
    const std::vector<std::uint32_t>& oldBlocks() const { return tables_.oldBlocks(); }
    const std::vector<std::uint32_t>& newHashes() const { return tables_.hashes(); }
    const std::vector<std::uint32_t>& newBlocks() const { return tables_.blocks(); }
    // Slots and rows of the old tables that the change gave to another
    // entry or freed: newHashes() and newBlocks() hold what they hold now.
    const std::vector<std::uint32_t>& touchedSlots() const { return tables_.touchedSlots(); }
    const std::vector<std::uint32_t>& touchedRows() const { return tables_.touchedRows(); }

private:
    struct Writing;
    // A sector on its way to its place, or an entry's end after its last sector.
    struct Pending {
        std::unique_ptr<Piece> piece; // none: the entry's end
        Writing* entry = nullptr;
        std::uint32_t index = 0; // of the sector in its entry
        bool compressing = true; // else taken over as it was stored
    };
    struct Added {
        std::uint32_t block;
        std::uint32_t crc;
        unsigned char md5[16];
    };

    void writeAt(std::uint64_t offset, const std::string& bytes);
    void flush();
    // The slot tables_ gives the name; throws when the table is full.
    std::uint32_t slotFor(const std::string& name, std::uint16_t locale, bool& replaces) const;
    void queueSector();
    void queued(std::unique_ptr<Piece> piece, bool compressing);
    // Takes the checksums of bytes of the entry w that the attributes keep.
    void sum(Writing& w, const unsigned char* data, std::size_t count) const;
    void retireOldest();
    void place(Writing& w);
    void output(const std::string& bytes);
    void writeOutput();
    void drain();
    // The new list takes over the leading sectors of the old one that still
    // hold the same bytes; the attributes are mostly checksums.
    enum class Whole { List, Attributes };
    void addWhole(const std::string& name, const std::string& content, Whole kind);

    std::string path_;
    platform::File file_;
    AppendObserver observer_;
    Compression compression_;
    Flushes flushes_;
    std::uint64_t mpqPos_ = 0;
    std::string oldHeader_;
    std::uint64_t oldSize_ = 0;
    std::uint32_t sectorSize_ = 0;
    TableChange tables_;
    std::uint64_t end_ = 0; // where the next placed bytes go
    std::uint64_t tablesPos_ = 0;
    std::vector<Added> added_;
    bool takesCrc_ = true, takesMd5_ = true;

    // Entries from the one whose bytes are being placed to the one being
    // written; sectors are compressed on other threads and placed in order.
    std::deque<std::unique_ptr<Writing>> entries_;
    Writing* writing_ = nullptr;
    std::unique_ptr<Piece> filling_;
    std::deque<Pending> pending_;
    std::vector<std::unique_ptr<Piece>> spare_;
    std::size_t maxPending_ = 0;
    // Placed bytes not yet written, from outputStart_ to end_: written a
    // few hundred KiB at a time, not one sector at a time.
    std::string output_;
    std::uint64_t outputStart_ = 0;
    // Last, so that its threads stop before the pieces they work on go.
    std::unique_ptr<Compressors> compressors_;
};

} // namespace tovrane
