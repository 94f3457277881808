// Benchmarks report the median of their rounds: one slow round (a disk flush, a page cache
// eviction) does not move it.
#pragma once

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
