// How much memory a counting run may hold: the default that fits where the run is started,
// and sizes as the user writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyweave::engine {

inline constexpr std::uint64_t kMinimumMemoryBudget = std::uint64_t{256} << 20;
// The smallest budget a count can keep to: what reading takes (8 MiB of buffers and four
// batches of at least 64 KiB) and a little room for the tally. The command line raises a
// smaller --memory to it.
inline constexpr std::uint64_t kSmallestMemoryBudget = std::uint64_t{9} << 20;
// What a run may hold beyond its budget: code, thread stacks, caches and small buffers.
inline constexpr std::uint64_t kMemoryAllowance = std::uint64_t{64} << 20;

// The smallest of half the memory available now, the process's address-space and data limits
// and its control group's memory limit (each less the allowance), and at least the minimum.
std::uint64_t defaultMemoryBudget();

// Reads "512M", "2G", "1.5g", "800k" or a plain number of bytes (K, M, G, T are powers of
// 1024; a trailing "B" or "iB" is allowed). Returns nothing for anything else or zero.
std::optional<std::uint64_t> parseMemorySize(std::string_view text);

}  // namespace tallyweave::engine
