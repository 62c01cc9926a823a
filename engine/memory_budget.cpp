/*
 * Works out memory budgets. The default is half of MemAvailable, lowered to the process's rlimits
 * and its cgroup v2 memory.max, each less twice the allowance. parseMemorySize turns a size the
 * user writes into bytes.
 */
#include "engine/memory_budget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace tallyweave::engine {

namespace {

// MemAvailable from /proc/meminfo, in bytes.
std::optional<std::uint64_t> availableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    // Reads the file as key, number, unit triples and returns at the first MemAvailable line. A
    // missing file or key gives nothing, and the caller then falls back.
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:")
            return kib * 1024;
    return std::nullopt;
}

// memory.max of the process's control group (cgroup v2), when it sets one.
std::optional<std::uint64_t> groupLimit()
{
    std::ifstream self("/proc/self/cgroup");
    for (std::string line; std::getline(self, line);) {
        // Only the cgroup v2 entry is used: "0::" followed by the group's path.
        if (line.rfind("0::", 0) != 0)
            continue;
        std::string group = line.substr(3);
        // The limit may be set on the group or on any group above it.
        std::optional<std::uint64_t> least;
        for (;;) {
            std::ifstream max("/sys/fs/cgroup" + group + "/memory.max");
            std::string value;
            if (max >> value && value != "max") {
                const std::uint64_t bytes = std::stoull(value);
                least = least ? std::min(*least, bytes) : bytes;
            }
            if (group.empty() || group == "/")
                break;
            // Climbs one level: "/a/b" becomes "/a", then "". The turn with "" reads the root's
            // memory.max before the loop ends. The smallest limit found wins, and "max" means no
            // limit at that level.
            group = group.substr(0, group.find_last_of('/'));
        }
        return least;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> processLimit(int resource)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

std::uint64_t defaultMemoryBudget()
{
    // Without MemAvailable the base is 2 GiB, so the budget starts at 1 GiB. A 1 GiB limit then
    // gives 1024 - 128 = 896 MiB. A limit at or below 128 MiB gives 0, which the minimum raises to
    // 256 MiB.
    std::uint64_t budget = availableMemory().value_or(std::uint64_t{2} << 30) / 2;
    for (const auto limit : {processLimit(RLIMIT_AS), processLimit(RLIMIT_DATA), groupLimit()})
        if (limit)
            budget = std::min(budget, *limit > 2 * kMemoryAllowance ? *limit - 2 * kMemoryAllowance : 0);
    return std::max(budget, kMinimumMemoryBudget);
}

std::optional<std::uint64_t> parseMemorySize(std::string_view text)
{
    std::size_t digits = 0;
    while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
        ++digits;
    if (digits == 0)
        return std::nullopt;
    const std::string number(text.substr(0, digits));
    if (std::count(number.begin(), number.end(), '.') > 1 || number == ".")
        return std::nullopt;
    std::string unit(text.substr(digits));
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (unit.size() > 1 && unit.back() == 'B')
        unit.pop_back();
    // "KiB" becomes "KI" and then "K", while a lone "B" is kept and means bytes.
    if (unit.size() > 1 && unit.back() == 'I')
        unit.pop_back();
    int shift = 0;
    if (unit == "K")
        shift = 10;
    else if (unit == "M")
        shift = 20;
    else if (unit == "G")
        shift = 30;
    else if (unit == "T")
        shift = 40;
    else if (!unit.empty() && unit != "B")
        return std::nullopt;
    const double bytes = std::stod(number) * std::ldexp(1.0, shift);
    // The negated test also refuses NaN, and values below one byte such as "0" or "0.5" are
    // refused too. The cast truncates, so "1.5" gives 1 byte and "1.5g" gives 1610612736.
    if (!(bytes >= 1) || bytes > 1e18)
        return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

}  // namespace tallyweave::engine
