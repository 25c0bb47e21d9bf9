#pragma once

// One scratch file per fuzzing process: the harnesses hand their input to
// code that reads from disk, and making a fresh file for each of millions of
// inputs would measure the file system instead of the code.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace fuzzsupport {

class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tovrane-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern;
    }
    ~ScratchDir()
    {
        for (const std::string& name : made_)
            std::remove(name.c_str());
        ::rmdir(dir_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The same path on every call with the same name.
    std::string path(const std::string& name)
    {
        std::string full = dir_ + "/" + name;
        for (const std::string& known : made_)
            if (known == full)
                return full;
        made_.push_back(full);
        return full;
    }

private:
    std::string dir_;
    std::vector<std::string> made_;
};

inline ScratchDir& scratch()
{
    static ScratchDir dir;
    return dir;
}

// A failed write would make every later input test nothing.
inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    if (std::fclose(f) != 0)
        std::abort();
}

inline std::string readFile(const std::string& path)
{
    std::string data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return data;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.append(buffer, got);
    std::fclose(f);
    return data;
}

} // namespace fuzzsupport
