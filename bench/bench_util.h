// What every benchmark program shares: a console reporter that keeps each
// benchmark's rate in the current round, the rounds themselves, and the rows
// that scripts/bench makes its table of.
//
// A program runs its benchmarks in rounds (`--rounds N`, default 1, and
// `--budget SECONDS` to start no round once that much time is spent): every
// round runs every selected benchmark once, and then the program prints that
// round's rows, each a figure against a reference measured in the same round,
// so that load on a shared machine that comes and goes falls on both. The
// table reduces the rounds of a row to their median and min-max spread.
//
// A row is one tab-separated line (a field holds no tab or newline):
//   row  <program> <kind> <measurement> <better> <value> <detail> <group>
// where <kind> is the section within the program ("ratios", "shares", or any
// other word a program needs), <better> is "higher", "lower" or "-" (neither),
// <detail> says what the value came from in that round, and rows sharing a
// non-empty <group> are summarised as one row unless the table shows all.
// A section may carry a title:
//   section <program> <kind> <title>
// `--table` keeps Google Benchmark's own console report quiet, so that only
// these lines appear on standard output.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace wlnbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // Forgets the rates and counters of the round before.
    void clear() {
        rates_.clear();
        counters_.clear();
    }

    bool ReportContext(const Context& context) override {
        return quiet_ ? true : ConsoleReporter::ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // A benchmark counts either items or bytes.
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates_[r.benchmark_name()].push_back(it->second.value);
            for (const auto& [key, c] : r.counters)
                counters_[r.benchmark_name()][key] = c.value;
        }
        if (!quiet_) ConsoleReporter::ReportRuns(runs);
    }
    // Items or bytes per second of a benchmark in this round (averaged over
    // its repetitions, if it has any); 0 when it did not run.
    double rate(const std::string& name) const {
        auto it = rates_.find(name);
        if (it == rates_.end() || it->second.empty()) return 0;
        double sum = 0;
        for (double v : it->second)
            sum += v;
        return sum / it->second.size();
    }
    // A counter of its own that a benchmark set in this round (of its last
    // repetition); 0 when it did not run or set none.
    double counter(const std::string& name, const std::string& key) const {
        auto it = counters_.find(name);
        if (it == counters_.end()) return 0;
        auto c = it->second.find(key);
        return c == it->second.end() ? 0 : c->second;
    }

private:
    bool quiet_ = false;
    std::map<std::string, std::vector<double>> rates_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

// The rows of one program.
class Table {
public:
    explicit Table(std::string program) : program_(std::move(program)) {}

    // Names a section once, before its first row.
    void section(const std::string& kind, const std::string& title) {
        if (!titled_.insert(kind).second) return;
        std::printf("section\t%s\t%s\t%s\n", program_.c_str(), kind.c_str(), clean(title).c_str());
        std::fflush(stdout);
    }
    void row(const std::string& kind, const std::string& measurement, const char* better, double value,
             const std::string& detail, const std::string& group = "") {
        std::printf("row\t%s\t%s\t%s\t%s\t%.6g\t%s\t%s\n", program_.c_str(), kind.c_str(), clean(measurement).c_str(),
                    better, value, clean(detail).c_str(), clean(group).c_str());
        std::fflush(stdout);
    }

    // printf into a std::string, for details.
    static std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2))) {
        char buf[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        return buf;
    }

private:
    static std::string clean(std::string s) {
        for (char& c : s)
            if (c == '\t' || c == '\n') c = ' ';
        return s;
    }
    std::string program_;
    std::set<std::string> titled_;
};

// How a cost grows with a count (of servers, senders): the slope of the
// least-squares line through the (count, cost) points, and the exponent k of
// the power law cost ~ count^k, the slope of the line through their
// logarithms (0: flat, 1: linear). Needs two counts or more and positive costs.
struct GrowthFit {
    bool ok = false;
    double slope = 0, exponent = 0;
};

inline GrowthFit fitGrowth(const std::vector<std::pair<double, double>>& points) {
    auto line = [](const std::vector<std::pair<double, double>>& xy) {
        double mx = 0, my = 0;
        for (const auto& [x, y] : xy) {
            mx += x;
            my += y;
        }
        mx /= double(xy.size());
        my /= double(xy.size());
        double sxy = 0, sxx = 0;
        for (const auto& [x, y] : xy) {
            sxy += (x - mx) * (y - my);
            sxx += (x - mx) * (x - mx);
        }
        return sxx > 0 ? sxy / sxx : 0.0;
    };
    GrowthFit f;
    if (points.size() < 2) return f;
    std::vector<std::pair<double, double>> logs;
    for (const auto& [x, y] : points) {
        if (x <= 0 || y <= 0) return f;
        logs.push_back({std::log(x), std::log(y)});
    }
    f.ok = true;
    f.slope = line(points);
    f.exponent = line(logs);
    return f;
}

// The growth row of one cost: the slope as the value (lower is better), the
// costs and the exponent in the detail. `what` names the cost, `unit` its unit
// and `per` the count ("server").
inline void growthRow(Table& table, const std::string& kind, const std::string& what, const char* unit, const char* per,
                      const std::vector<std::pair<double, double>>& points) {
    const GrowthFit f = fitGrowth(points);
    if (!f.ok) return;
    std::string costs;
    for (const auto& [x, y] : points)
        costs += Table::format("%s%g: %.4g", costs.empty() ? "" : ", ", x, y);
    table.row(kind, Table::format("slope of %s, %s per added %s", what.c_str(), unit, per), "lower", f.slope,
              Table::format("%s %s; grows as n^%.2f", costs.c_str(), unit, f.exponent));
}

struct RunOptions {
    bool table = false;  // --table: only the rows on standard output
    int rounds = 1;      // --rounds N
    double budget = 0;   // --budget SECONDS: no round starts after this (0: no limit)
};

// Takes --table, --rounds N and --budget SECONDS out of the arguments, hands
// the rest to Google Benchmark, and runs the selected benchmarks `rounds`
// times, or fewer when the budget is spent (always at least once); after each
// round `rows(round)` prints that round's rows from the reporter's rates.
inline RunOptions runRounds(int argc, char** argv, RatioReporter& reporter,
                            const std::function<void(int round)>& rows) {
    RunOptions o;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0) {
            o.table = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            o.rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc && std::atof(argv[i + 1]) > 0) {
            o.budget = std::atof(argv[++i]);
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    reporter.setQuiet(o.table);
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < o.rounds; ++round) {
        reporter.clear();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        rows(round);
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (o.budget > 0 && spent >= o.budget) break;
    }
    benchmark::Shutdown();
    return o;
}

}  // namespace wlnbench
