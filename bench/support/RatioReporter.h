// Keeps the time per iteration of each run, so that a benchmark's main can
// print the ratio of two runs after the console report.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace OrvBench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // False when either run is missing or b took no time.
    bool ratio(const std::string& a, const std::string& b, double& out) const {
        auto x = times.find(a), y = times.find(b);
        if (x == times.end() || y == times.end() || y->second <= 0)
            return false;
        out = x->second / y->second;
        return true;
    }

    // One line "<name>: <ratio>x (target <target>)" for the time of a over
    // the time of b; nothing when either run is missing.
    void print(const char* name, const std::string& a, const std::string& b, const char* target) const {
        double r;
        if (ratio(a, b, r))
            std::printf("%s: %.2fx (target %s)\n", name, r, target);
    }

    std::map<std::string, double> times;
};

}  // namespace OrvBench
