/*
 * Composes the readme texts that go into a bundle, one for Linux players and one for Windows
 * players. Both put the title over a line of equals signs, then give the steps to install, what
 * happens on failure, how to remove the tool and what system it needs. An empty undo name means
 * that the bundle has no undo window, and it switches the paragraphs about undoing as a whole. The
 * functions only join strings with LF line ends; writing them and changing the line ends is left
 * to the caller.
 */
#include "PlayerReadme.h"

#include <algorithm>
#include <cstddef>

namespace {

// Counts characters instead of bytes, so that the line under a title with accented letters is not
// too long.
std::size_t characters(const std::string& utf8)
{
    // In UTF-8 each byte after a character's first has the top bits 10, so the bytes without them
    // are counted: "Café" has five bytes, the last being 0xA9, and gives 4.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// How to take the mod back out, for a package whose window keeps an undo
// record; how to start the undo window, as the system's players do.
std::string undoParagraph(const std::string& undoName, const std::string& howToStart)
{
    // howToStart follows the quoted name directly and the full stop is added here, so it must
    // bring its own leading space or colon and no stop at its end. The paragraph closes with a
    // blank line, which lets callers put text straight after it.
    return "To take the mod back out of your game:\n"
           "1. Start \""
        + undoName + "\"" + howToStart
        + ".\n"
          "2. Press \"Browse...\" and choose the same archive you installed the mod into. The window\n"
          "   names the mod it would take out.\n"
          "3. Press \"Undo !\" and wait for \"Undone.\".\n\n"
          "The archive gets back what the mod replaced, and loses what the mod added. For this the\n"
          "patch keeps what it replaced in a folder beside the archive, named like the archive with\n"
          "\".undo\" added: leave it there while the mod is installed. Only the mod installed last can\n"
          "be taken out; take out the ones installed after it first.\n\n";
}

} // namespace

// glibc is expected as a bare number such as "2.34", while libstdcxx is printed as the symbol
// version, such as "GLIBCXX_3.4.30". The names must be those of the files in the folder, since the
// player is told to start them.
std::string playerReadme(const std::string& title, const std::string& name, const std::string& package,
                         const std::string& undoName, const std::string& glibc, const std::string& libstdcxx)
{
    // The undo name is tested once, and that choice covers both the sentence on removing the tool
    // and the paragraph after it. The sentence says "(below)" because the undo folder is explained
    // after it, so the two must keep their order.
    return title + "\n" + std::string(characters(title), '=') + "\n\n"
        + "To install this mod into your game:\n"
          "1. Start \""
        + name + "\": double-click it, or run ./" + name
        + " in a terminal in this folder.\n"
          "2. Press \"Browse...\" and choose the game's archive (a file ending in .mpq).\n"
          "3. Press \"Patch !\" and wait for \"Done !\".\n\n"
          "The archive changes only when the whole patch succeeds; any failure says what went wrong\n"
          "and leaves the archive as it was. "
        + (undoName.empty() ? "Nothing is installed anywhere else: to remove the tool,\ndelete this folder.\n\n"
                            : "Nothing is installed anywhere else but the undo folder\n(below): to remove "
                              "the tool, delete this folder.\n\n"
                   + undoParagraph(undoName, ": double-click it, or run ./" + undoName + " in a terminal in this folder"))
        + "Keep the files of this folder together. \"" + name + "\" reads its patch package \"" + package
        + "\"\nand the libraries in \"lib\" beside it.\n\n"
          "It runs on 64-bit Linux with an X11 desktop (or XWayland) whose system is at least as new as\n"
          "the one the folder was made on: it needs the C library glibc "
        + glibc
        + " or newer, the C++\n"
          "runtime libstdc++ with "
        + libstdcxx
        + " and OpenGL's libraries (libGL, libEGL), which every\n"
          "desktop has.\n\n"
          "The tool is free software under the MIT licence. It and the libraries in \"lib\" come with\n"
          "their licences in the folder \"licenses\".\n";
}

// Takes no library versions, as the Windows programs need no libraries beside them.
std::string windowsReadme(const std::string& title, const std::string& name, const std::string& package,
                          const std::string& undoName)
{
    // Here the undo paragraph comes before the sentence on removing the tool, which therefore says
    // "(above)". The undo name is tested at both places, and the two tests must agree, or the text
    // would point to a paragraph that is not there.
    return title + "\n" + std::string(characters(title), '=') + "\n\n"
        + "To install this mod into your game:\n"
          "1. Start \""
        + name
        + "\" (double-click it).\n"
          "2. Press \"Browse...\" and choose the game's archive (a file ending in .mpq), for example\n"
          "   war3.mpq in the game's folder.\n"
          "3. Press \"Patch !\" and wait for \"Done !\".\n\n"
          "Close the game first: while it runs it holds its archive, and the patch says so and changes\n"
          "nothing. The archive changes only when the whole patch succeeds; any failure says what went\n"
          "wrong and leaves the archive as it was. A game under \"Program Files\" may need the tool to\n"
          "be started as an administrator (right-click, \"Run as administrator\").\n\n"
        + (undoName.empty() ? std::string() : undoParagraph(undoName, " (double-click it)"))
        + "Keep the files together: \"" + name + "\" reads its patch package \"" + package + "\" beside it.\n"
        + (undoName.empty() ? "Nothing is installed anywhere else: to remove the tool, delete this folder.\n\n"
                            : "Nothing is installed anywhere else but the undo folder (above): to remove the\n"
                              "tool, delete this folder.\n\n")
        + "It runs on 32-bit and 64-bit Windows, Vista and later, and needs nothing else; a game folder\n"
          "named with letters beyond English needs Windows 10 (version 1903) or later.\n\n"
          "The tool is free software under the MIT licence. It and the libraries built into it come\n"
          "with their licences in the folder \"licenses\".\n";
}
