#pragma once

#include <fstream>
#include <string>

// A figure of /proc/self/status in KiB. VmHWM is the peak of this program
// alone: getrusage would count the parent's memory from before exec.
inline long statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == field && status >> value)
            return value;
    }
    return 0;
}
