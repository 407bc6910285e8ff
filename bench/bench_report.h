// One row of the benchmark table, printed as tab-separated fields.
#pragma once

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// CPU time of this thread: what a computation costs, whatever else the
// machine is busy with.
inline double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// name, value, unit, target, and how it was measured
inline void report(const std::string& name, double value, const std::string& unit, const std::string& target,
                   const std::string& how) {
    std::printf("%s\t%.3g\t%s\t%s\t%s\n", name.c_str(), value, unit.c_str(), target.c_str(), how.c_str());
    std::fflush(stdout);
}

}  // namespace bench
