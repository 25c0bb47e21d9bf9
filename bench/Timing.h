/*
 * Turns a timer's reading into seconds and takes medians, averaging the middle two of an even
 * count; none gives 0.
 */
#pragma once

// What the benchmarks print times with.

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

inline double seconds(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
