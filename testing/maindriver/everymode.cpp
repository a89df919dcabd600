// The every-data-mode setup's checks (see everymode.h).
#include "everymode.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <numeric>

#include "maindriver.h"
#include "powerfail_rig.h"

namespace vesk::maindriver {

namespace {

using vesk::testing::WudSet;
using vesk::testing::WudSetChannel;

// The setup's burst: 0.02 s before the trigger and 0.05 s after it at 1000 samples a second;
// its trigger rises at sample 100 and every 500 samples after it.
constexpr long kPostTrigger = 50;
constexpr size_t kBurstPoints = 20 + kPostTrigger + 1;
constexpr long kTriggerFirst = 100, kTriggerEvery = 500;
// Where a burst may start: the generators' first 200 s.
constexpr size_t kBurstSearch = 200000;
// A turning point is the generator's extreme within this (the generators' phase steps in
// float, so a period's extremes differ from one another by a few counts).
constexpr double kTurnTolerance = 0.01;

const Generator &generator(const char *id)
{
    for (const Generator &g : kGenerators)
        if (std::string(g.id) == id)
            return g;
    return kGenerators[0];
}

std::pair<double, double> extremes(const Generator &g)
{
    const std::vector<float> v = g.sequence(g.period);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {*lo, *hi};
}

const std::vector<float> &long_sequence(const Generator &g)
{
    static std::map<std::string, std::vector<float>> cache;
    auto it = cache.find(g.id);
    if (it == cache.end())
        it = cache.emplace(g.id, g.sequence(kBurstSearch + kBurstPoints)).first;
    return it->second;
}

// The generator's sample from which the values are its own, -1 when there is none.
long start_in(const Generator &g, const double *v, size_t n)
{
    const std::vector<float> &seq = long_sequence(g);
    for (size_t s = 0; s + n <= seq.size(); ++s) {
        size_t k = 0;
        while (k < n && std::fabs(v[k] - seq[s + k]) <= kOneCount)
            ++k;
        if (k == n)
            return static_cast<long>(s);
    }
    return -1;
}

std::string at_run(const DataMode &m, const char *input, int run)
{
    return std::string(m.name) + " " + m.item + "@" + input + " run " + std::to_string(run);
}

// Turning points of generator g: the first and the last (the start and the pending point)
// anywhere in its span, the others its extremes by turns. Their count for a whole run of n
// samples is two per period.
void check_turns(ModeCheck &c, const std::string &where, const Generator &g, const std::vector<double> &v, long n)
{
    const auto [lo, hi] = extremes(g);
    for (size_t k = 0; k < v.size(); ++k) {
        const bool inside = v[k] >= lo - kOneCount && v[k] <= hi + kOneCount;
        if (!inside) {
            c.problems.push_back(where + ": turning point " + std::to_string(k) + " is " + std::to_string(v[k]) +
                                 ", outside the generator's span");
            return;
        }
        if (k == 0 || k + 1 == v.size())
            continue;
        const bool peak = std::fabs(v[k] - hi) <= kTurnTolerance, valley = std::fabs(v[k] - lo) <= kTurnTolerance;
        const bool prevPeak = std::fabs(v[k - 1] - hi) <= kTurnTolerance;
        if (!peak && !valley) {
            c.problems.push_back(where + ": turning point " + std::to_string(k) + " is " + std::to_string(v[k]) +
                                 ", neither peak nor valley");
            return;
        }
        if (k >= 2 && peak == prevPeak) {
            c.problems.push_back(where + ": turning points " + std::to_string(k - 1) + " and " + std::to_string(k) +
                                 " do not turn");
            return;
        }
    }
    if (n >= 0) {
        const long expected = 2 * n / static_cast<long>(g.period);
        if (std::labs(static_cast<long>(v.size()) - expected) > 3)
            c.problems.push_back(where + ": " + std::to_string(v.size()) + " turning points in " + std::to_string(n) +
                                 " samples, not about " + std::to_string(expected));
    }
}

// A histogram's cells: counts only in the allowed cells; their sum.
long check_cells(ModeCheck &c, const std::string &where, const std::vector<double> &v, size_t cells,
                 const std::vector<size_t> &allowed)
{
    if (v.size() < cells) {
        c.problems.push_back(where + ": " + std::to_string(v.size()) + " cells, not " + std::to_string(cells));
        return 0;
    }
    long sum = 0;
    for (size_t k = 0; k < cells; ++k) {
        if (!(v[k] >= 0) || v[k] != std::floor(v[k])) {
            c.problems.push_back(where + ": cell " + std::to_string(k) + " holds " + std::to_string(v[k]));
            return sum;
        }
        if (v[k] > 0 && std::find(allowed.begin(), allowed.end(), k) == allowed.end())
            c.problems.push_back(where + ": cell " + std::to_string(k) + " counts " + std::to_string(v[k]) +
                                 " where the generator makes nothing");
        sum += static_cast<long>(v[k]);
    }
    return sum;
}

// Bin (with the underflow bin first) of x on an even axis of `bins` bins from lo, width w.
size_t bin_of(double x, double lo, double w) { return static_cast<size_t>(std::floor((x - (lo - w)) / w)); }

} // namespace

const std::vector<DataMode> kDataModes = {
    {Mode::TimeHistory, "time history", "TH1", {"a", "b"}},
    {Mode::BurstHistory, "burst history", "BH1", {"a", "b"}},
    {Mode::PeakValley, "peak-valley", "PV1", {"a", "b"}},
    {Mode::Rainflow, "rainflow", "RF1", {"a"}},
    {Mode::CycleHistogram, "cycle histogram", "PM1", {"a"}},
    {Mode::TimeAtLevel, "time at level", "TL1", {"a", "b"}},
    {Mode::Slices, "slices", "PS1", {"a", "b"}},
};

long run_samples(const WudSet &set, int run)
{
    long least = -1;
    for (const Generator &g : kGenerators) {
        const WudSetChannel *ch = channel_of(set, g.id, run);
        if (ch == nullptr)
            return -1;
        const long n = static_cast<long>(generator_prefix(g, vesk::testing::wud_values(*ch)));
        least = least < 0 ? n : std::min(least, n);
    }
    return least;
}

long time_history_file_samples(const std::string &bytes)
{
    std::vector<double> all;
    for (size_t at = 0; at + sizeof(float) <= bytes.size(); at += sizeof(float)) {
        float f;
        memcpy(&f, bytes.data() + at, sizeof f);
        all.push_back(f);
    }
    // The first block is a's: it ends where its values stop being a's.
    const size_t block = generator_prefix(kGenerators[0], all);
    if (block == 0)
        return 0;
    // A record is a block of each: one that a power failure left half written holds no
    // sample the device can count.
    const size_t whole = all.size() / (2 * block) * (2 * block);
    std::vector<double> per[2];
    for (size_t at = 0; at < whole; ++at)
        per[(at / block) % 2].push_back(all[at]);
    return static_cast<long>(
        std::min(generator_prefix(kGenerators[0], per[0]), generator_prefix(kGenerators[1], per[1])));
}

long time_history_on_card(const std::string &dir, const std::string &before)
{
    namespace fs = std::filesystem;
    long most = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (!is_component_file(name) || name == "wud00000.wuc" || (!before.empty() && fs::exists(fs::path(before) / name)))
            continue;
        most = std::max(most, time_history_file_samples(read_file(e.path().string())));
    }
    return most;
}

long expected_values(const DataMode &m, long n)
{
    if (n <= 0)
        return 0;
    const long inputs = static_cast<long>(m.inputs.size());
    switch (m.mode) {
    case Mode::TimeHistory:
    case Mode::TimeAtLevel:
        return inputs * n;
    case Mode::BurstHistory:
        return n >= kTriggerFirst + kPostTrigger + 1
                   ? inputs * static_cast<long>(kBurstPoints) * ((n - kTriggerFirst - kPostTrigger - 1) / kTriggerEvery + 1)
                   : 0;
    case Mode::PeakValley: {
        long turns = 0;
        for (const char *input : m.inputs)
            turns += 2 * n / static_cast<long>(generator(input).period);
        return turns;
    }
    case Mode::Slices:
        return 2 * n / static_cast<long>(kGenerators[0].period);
    case Mode::Rainflow:
        return n / static_cast<long>(kGenerators[0].period);
    case Mode::CycleHistogram:
        return 2 * n / static_cast<long>(kGenerators[0].period);
    }
    return 0;
}

ModeCheck check_mode(const WudSet &set, const DataMode &m, int run, bool whole)
{
    ModeCheck c;
    std::vector<std::vector<double>> values;
    for (const char *input : m.inputs) {
        const WudSetChannel *ch = channel_of(set, m.item, input, run);
        if (ch == nullptr) {
            c.problems.push_back(at_run(m, input, run) + ": no channel");
            return c;
        }
        values.push_back(vesk::testing::wud_values(*ch));
    }
    c.present = true;
    const long n = whole ? run_samples(set, run) : -1;
    if (whole && n <= 0) {
        c.problems.push_back(std::string(m.name) + " run " + std::to_string(run) +
                             ": the time history gives the run no length");
        return c;
    }
    switch (m.mode) {
    case Mode::TimeHistory:
        for (size_t i = 0; i < m.inputs.size(); ++i) {
            const size_t good = generator_prefix(generator(m.inputs[i]), values[i]);
            if (good < values[i].size())
                c.problems.push_back(at_run(m, m.inputs[i], run) + ": " + std::to_string(values[i].size() - good) +
                                     " values after the first " + std::to_string(good) +
                                     " are not the generator's");
            c.values += static_cast<long>(good);
        }
        break;
    case Mode::BurstHistory: {
        // Both inputs burst at the same triggers: the same stretch of each generator.
        if (values[0].size() != values[1].size())
            c.problems.push_back(at_run(m, "a", run) + ": " + std::to_string(values[0].size()) + " samples, b has " +
                                 std::to_string(values[1].size()));
        for (size_t i = 0; i < m.inputs.size(); ++i) {
            const std::vector<double> &v = values[i];
            if (v.size() % kBurstPoints != 0)
                c.problems.push_back(at_run(m, m.inputs[i], run) + ": " + std::to_string(v.size()) +
                                     " samples, not whole bursts of " + std::to_string(kBurstPoints));
            c.values += static_cast<long>(v.size());
        }
        // Every burst is a stretch of the generators' samples (a's sine repeats every 100
        // samples and the trigger every 500: which stretch cannot be told), b's where a's is.
        const size_t bursts = std::min(values[0].size(), values[1].size()) / kBurstPoints;
        for (size_t k = 0; k < bursts && c.problems.empty(); ++k) {
            const long sa = start_in(kGenerators[0], values[0].data() + k * kBurstPoints, kBurstPoints);
            if (sa < 0) {
                c.problems.push_back(at_run(m, "a", run) + ": burst " + std::to_string(k) +
                                     " is no stretch of the generator's samples");
                break;
            }
            const std::vector<float> seq = kGenerators[1].sequence(static_cast<size_t>(sa) + kBurstPoints);
            bool same = true;
            for (size_t j = 0; j < kBurstPoints && same; ++j)
                same = std::fabs(values[1][k * kBurstPoints + j] - seq[static_cast<size_t>(sa) + j]) <= kOneCount;
            if (!same)
                c.problems.push_back(at_run(m, "b", run) + ": burst " + std::to_string(k) +
                                     " is not b's stretch where a's is (from sample " + std::to_string(sa) + ")");
        }
        // The trigger is true from 0.1 s on for 0.05 s every 0.5 s: a burst for each rise
        // whose post-trigger span the run reached (one more or less at the run's end).
        if (whole) {
            const long expected = n >= kTriggerFirst + kPostTrigger + 1
                                      ? (n - kTriggerFirst - kPostTrigger - 1) / kTriggerEvery + 1
                                      : 0;
            if (std::labs(static_cast<long>(bursts) - expected) > 1)
                c.problems.push_back(at_run(m, "a", run) + ": " + std::to_string(bursts) + " bursts in " +
                                     std::to_string(n) + " samples, not about " + std::to_string(expected));
        }
        break;
    }
    case Mode::PeakValley:
        for (size_t i = 0; i < m.inputs.size(); ++i) {
            check_turns(c, at_run(m, m.inputs[i], run), generator(m.inputs[i]), values[i], n);
            c.values += static_cast<long>(values[i].size());
        }
        break;
    case Mode::Slices: {
        // The master (a) turns as a peak-valley sequence; the slave holds b's level at each
        // of the master's points.
        check_turns(c, at_run(m, "a", run), kGenerators[0], values[0], n);
        if (values[1].size() != values[0].size())
            c.problems.push_back(at_run(m, "b", run) + ": " + std::to_string(values[1].size()) +
                                 " slave values for " + std::to_string(values[0].size()) + " master points");
        for (size_t k = 0; k < values[1].size(); ++k)
            if (std::fabs(std::fabs(values[1][k]) - 1.0) > kOneCount) {
                c.problems.push_back(at_run(m, "b", run) + ": slave value " + std::to_string(k) + " is " +
                                     std::to_string(values[1][k]) + ", not one of b's levels");
                break;
            }
        c.values += static_cast<long>(values[0].size());
        break;
    }
    case Mode::Rainflow: {
        // Range Only, 8 bins from 0 to 10: a's cycles (range 4) all fall into one bin.
        const long sum = check_cells(c, at_run(m, "a", run), values[0], 10, {bin_of(4.0, 0.0, 1.25)});
        c.values += sum;
        if (whole && (sum > n / 100 + 1 || sum < n / 100 - 2))
            c.problems.push_back(at_run(m, "a", run) + ": " + std::to_string(sum) + " cycles in " + std::to_string(n) +
                                 " samples, not about " + std::to_string(n / 100));
        break;
    }
    case Mode::CycleHistogram: {
        // To-From, 4 bins from -6 to 6: a's reversals go from its peak's bin to its valley's
        // and back, the first from its start (0.5) to its peak.
        const size_t p = bin_of(2.5, -6.0, 3.0), v = bin_of(-1.5, -6.0, 3.0), s = bin_of(0.5, -6.0, 3.0);
        const long sum =
            check_cells(c, at_run(m, "a", run), values[0], 36, {p * 6 + v, v * 6 + p, s * 6 + p, p * 6 + s});
        c.values += sum;
        if (whole && std::labs(sum - 2 * n / 100) > 3)
            c.problems.push_back(at_run(m, "a", run) + ": " + std::to_string(sum) + " reversals in " +
                                 std::to_string(n) + " samples, not about " + std::to_string(2 * n / 100));
        break;
    }
    case Mode::TimeAtLevel:
        for (size_t i = 0; i < m.inputs.size(); ++i) {
            std::vector<size_t> allowed;
            if (i == 0)
                for (size_t b = bin_of(-1.5, -10.0, 1.25); b <= bin_of(2.5, -10.0, 1.25); ++b)
                    allowed.push_back(b);
            else
                allowed = {bin_of(-1.0, -10.0, 1.25), bin_of(1.0, -10.0, 1.25)};
            const long sum = check_cells(c, at_run(m, m.inputs[i], run), values[i], 18, allowed);
            c.values += sum;
            if (whole && sum != n)
                c.problems.push_back(at_run(m, m.inputs[i], run) + ": " + std::to_string(sum) + " counts for the run's " +
                                     std::to_string(n) + " samples");
        }
        break;
    }
    return c;
}

} // namespace vesk::maindriver
