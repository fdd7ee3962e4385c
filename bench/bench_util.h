// What every benchmark program shares: a console reporter that also keeps each
// benchmark's rate, so that main() can print ratios against a reference run,
// and the run itself with `--table` taken out of the arguments.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace wlnbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void setQuiet(bool quiet) { quiet_ = quiet; }

    bool ReportContext(const Context& context) override {
        return quiet_ ? true : ConsoleReporter::ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            // A benchmark counts either items or bytes.
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end())
                it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                rates_[r.benchmark_name()].push_back(it->second.value);
        }
        if (!quiet_)
            ConsoleReporter::ReportRuns(runs);
    }
    // Items or bytes per second of a benchmark, averaged over its repetitions;
    // 0 when it did not run.
    double rate(const std::string& name) const {
        auto it = rates_.find(name);
        if (it == rates_.end() || it->second.empty())
            return 0;
        double sum = 0;
        for (double v : it->second)
            sum += v;
        return sum / it->second.size();
    }

private:
    bool quiet_ = false;
    std::map<std::string, std::vector<double>> rates_;
};

// Runs the benchmarks the command line selects, reporting through `reporter`.
// With `--table` the reporter stays quiet, so that only the ratios main()
// prints afterwards appear; returns whether it was given.
inline bool runBenchmarks(int argc, char** argv, RatioReporter& reporter) {
    bool table = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0)
            table = true;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    reporter.setQuiet(table);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return table;
}

}  // namespace wlnbench
