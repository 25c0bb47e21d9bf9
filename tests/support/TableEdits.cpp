/*
 * Edits an archive's block table by loading the whole file, decrypting the table's words for a
 * callback and storing them again at the same offsets. The callback must keep the number of words,
 * since the header's count stays as it was.
 */
#include "TableEdits.h"

#include "MpqCrypt.h"
#include "TestFiles.h"

#include <QString>

namespace testsupport {

void editBlockTable(const std::string& path, const std::function<void(BlockRows&)>& edit)
{
    std::string raw = readBytes(QString::fromStdString(path));
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(raw[at + i]);
        return v;
    };
    // Both values index the file from byte 0, so the archive's header must lie there.
    const std::uint32_t blockPos = word(20);
    const std::uint32_t blockCount = word(28);
    BlockRows rows(std::size_t(blockCount) * 4);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = word(blockPos + 4 * i);
    const std::uint32_t key = tovrane::mpqcrypt::hashString("(block table)", 3);
    tovrane::mpqcrypt::decrypt(rows, key);
    edit(rows);
    tovrane::mpqcrypt::encrypt(rows, key);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int b = 0; b < 4; ++b)
            raw[blockPos + 4 * i + b] = static_cast<char>(rows[i] >> (8 * b));
    writeBytes(QString::fromStdString(path), raw);
}

} // namespace testsupport
