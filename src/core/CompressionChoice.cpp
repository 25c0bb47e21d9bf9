/*
 * Turns a written word into a compression method and settles which one a run uses. A method asked
 * for wins before the target is opened; an empty optional leads to a survey of the target, whose
 * counts followTarget ranks. Each choice carries its reason as text.
 */
#include "CompressionChoice.h"

#include "ArchiveHandle.h"

#include <cctype>

namespace tovrane {

std::optional<Compression> parseCompression(const std::string& value)
{
    std::string word;
    for (char c : value)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word.empty() || word == "auto")
        return std::nullopt;
    // Matching against compressionName keeps parsing and printing in step: "PKWare" is lowered to
    // "pkware" and matches, while "zlib " with its space reaches the throw.
    for (Compression method : {Compression::Zlib, Compression::Pkware, Compression::Implode, Compression::None})
        if (word == compressionName(method))
            return method;
    throw ECompressionValue(value);
}

std::string compressionName(Compression method)
{
    switch (method) {
    case Compression::Zlib: return "zlib";
    case Compression::Pkware: return "pkware";
    case Compression::Implode: return "implode";
    case Compression::None: return "none";
    }
    return "zlib";
}

CompressionChoice followTarget(const sfmpq::CompressionSeen& seen)
{
    // The order decides, not the larger count: one zlib entry beside fifty PKWARE ones still gives
    // zlib.
    if (seen.zlib > 0)
        return {Compression::Zlib, "the target's entries use zlib"};
    if (seen.pkware > 0)
        return {Compression::Pkware,
                "the target's compressed entries use PKWARE (" + std::to_string(seen.pkware) + ") and no zlib"};
    if (seen.implode > 0)
        return {Compression::Implode,
                "the target's entries use the implode flag (" + std::to_string(seen.implode)
                    + ") and neither zlib nor PKWARE"};
    return {Compression::Zlib, "the target holds no compressed entry to follow"};
}

CompressionChoice chooseCompression(const std::string& target, std::optional<Compression> asked,
                                    const std::string& askedBy, sfmpq::MPQHANDLE opened)
{
    if (asked)
        return {*asked, "asked for by " + askedBy};
    sfmpq::CompressionSeen seen;
    // Declared outside the block below because opened borrows its handle until the survey ends.
    ArchiveHandle own;
    if (!opened) {
        own = ArchiveHandle(target.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
        opened = own.get();
    }
    // A target that cannot be opened or surveyed raises nothing here and falls back to zlib.
    if (!opened || !sfmpq::MpqSurveyCompression(opened, seen, true))
        return {Compression::Zlib, "the target holds no compressed entry to follow"};
    return followTarget(seen);
}

} // namespace tovrane
