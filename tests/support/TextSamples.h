#pragma once

// Texts to break into the window's text label, for the tests that hold the
// text check to each window's own line breaks: every prefix of a long
// paragraph, word by word, so that each line ends once at every word, and
// texts of the letters that differ most in width.

#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> labelTexts()
{
    const std::string paragraph =
        "Installs the Iron Horde campaign: twelve new maps, a reworked orc tech tree with new units and "
        "upgrades, new voice lines for every hero, and fixes to the pathing of large units in narrow "
        "passes. Made by Mike's \"Warsong\" team (2026), 100% free; report bugs at forum/bugs!";
    std::vector<std::string> texts;
    for (std::size_t end = paragraph.find(' '); end != std::string::npos; end = paragraph.find(' ', end + 1))
        texts.push_back(paragraph.substr(0, end));
    texts.push_back(paragraph);
    for (const char* letters : {"W", "i", "m", "l", "MW", "fr", "ij", "Wa"})
        for (int count = 1; count <= 40; ++count) {
            std::string text;
            for (int i = 0; i < count; ++i)
                text += std::string(letters) + (i % 3 == 2 ? " " : "");
            texts.push_back(text + " " + text);
        }
    // Accented letters, in UTF-8 and in Windows-1252 bytes.
    texts.push_back("Ajoute la campagne de la Horde de fer : douze cartes, un arbre technologique orc "
                    "remanié, de nouvelles répliques pour chaque héros et des unités qui passent.");
    texts.push_back("Ajoute la campagne de la Horde de fer : douze cartes, un arbre technologique orc "
                    "remani\xE9, de nouvelles r\xE9pliques pour chaque h\xE9ros et des unit\xE9s qui passent.");
    return texts;
}

} // namespace testsupport
