// Lays out a demo in a folder: a copy of the tool beside its patch package
// (settings, banner, a few payload entries) and a target archive to patch.
// TITLE, when given, replaces the window's caption in the settings; it may be
// empty ("Title=").
//
//   make_demo DEMO_DIR PATH_TO_MPQTOVRANE [TITLE]

#include "ClassicFace.h"
#include "JpegWriter.h"
#include "TestArchives.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;
using testsupport::MpqEntry;

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: make_demo DEMO_DIR PATH_TO_MPQTOVRANE [TITLE]\n";
        return 2;
    }
    const std::string title = argc == 4 ? argv[3] : "Tovrane demo patch";
    try {
        const fs::path dir = argv[1];
        fs::create_directories(dir);
        fs::copy_file(argv[2], dir / "mpqtovrane", fs::copy_options::overwrite_existing);
        // The face the Linux window draws with, where a copy of it looks, as
        // in a bundle; the Windows window has the system's own.
        const fs::path face = fs::path(argv[2]).parent_path() / ".." / "share" / "mpqtovrane" / tovrane::ClassicFaceFile;
        if (fs::exists(face)) {
            fs::create_directories(dir / tovrane::BundledFaceFolder);
            fs::copy_file(face, dir / tovrane::BundledFaceFolder / tovrane::ClassicFaceFile,
                          fs::copy_options::overwrite_existing);
        }

        const std::string settings = "[Tovrane]\r\n"
                                     "Title="
            + title
            + "\r\n"
              "Text=This demo installs three files into demo-target.mpq. Press Browse... to pick it, "
              "then Patch !\r\n"
              "Image=banner.jpg\r\n"
              "RequiredFile=scripts\\war3map.j\r\n"
              "c1=Demo patch by the Tovrane team\r\n"
              "c2=Banner: a generated gradient\r\n"
              "c3=Thanks for testing!\r\n"
              "Url=https://example.org/tovrane\r\n";

        std::vector<MpqEntry> package = {
            {"mpqtovrane.ini", settings},
            {"banner.jpg", testsupport::gradientJpeg(320, 80)},
            {"units\\demo\\readme.txt", "Installed by the Tovrane demo patch.\r\n"},
            {"scripts\\war3map.j", "// patched script\r\nfunction main takes nothing returns nothing\r\nendfunction\r\n"},
            {"sound\\demo\\click.wav", std::string(4000, '\x7f')},
        };
        testsupport::writeMpq((dir / "mpqtovrane.mpq").string(), {package, testsupport::listOf(package), 0});

        std::vector<MpqEntry> target = {
            {"scripts\\war3map.j", "// original script\r\n"},
            {"units\\human\\footman.txt", "An untouched entry of the game.\r\n"},
        };
        testsupport::writeMpq((dir / "demo-target.mpq").string(), {target, testsupport::listOf(target), 0});

        std::cout << "Demo laid out in " << fs::absolute(dir).string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "make_demo: " << e.what() << "\n";
        return 1;
    }
}
