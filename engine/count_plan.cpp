#include "engine/count_plan.h"

#include <algorithm>
#include <map>
#include <thread>

#include "engine/memory_budget.h"

namespace tallyweave::engine {

namespace {

// From this many lengths on, one sort of the word positions costs less than a table per length.
constexpr std::size_t kSortedFromLengths = 3;

}  // namespace

CountPlan planCount(const CountOptions& options, unsigned partitions)
{
    CountPlan plan;
    plan.threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    plan.partitions = partitions ? partitions : plan.threads;
    // Each distinct length is counted once, weighted by how often it is listed.
    std::map<int, std::uint32_t> weights;
    for (int length : options.lengths)
        if (length > 0)
            ++weights[length];
    plan.lengths.assign(weights.begin(), weights.end());
    plan.tokens = options.method == TallyMethod::Sorted ||
                  (options.method == TallyMethod::Auto && plan.lengths.size() >= kSortedFromLengths);

    // The text of a batch and its tokens, the tally, and what the spilling and the final
    // ordering need beside them. Batches are small enough under a small budget that one batch
    // cannot grow the tally far past its share.
    const CountTuning& tuning = options.tuning;
    const std::uint64_t budget = options.memoryBudget ? options.memoryBudget : defaultMemoryBudget();
    plan.budget = budget;
    const std::uint64_t lengths = std::max<std::size_t>(1, plan.lengths.size());
    plan.batchBytes = std::min<std::uint64_t>(tuning.batchBytes, std::max<std::uint64_t>(budget / (64 * lengths), 64 << 10));
    plan.pieceBytes = tuning.largeFilePiece ? tuning.largeFilePiece : std::max<std::uint64_t>(plan.batchBytes, 64 << 10);
    plan.segmentBytes =
        std::min<std::uint64_t>(tuning.segmentBytes, std::max<std::uint64_t>(plan.batchBytes / (2 * plan.threads), 16 << 10));
    plan.batchPieces = tuning.batchPieces;
    const std::uint64_t text = 4 * plan.batchBytes + (8u << 20);
    const std::uint64_t rest = budget > text ? budget - text : 0;
    plan.orderShare = rest * 3 / 4;
    // Small enough that every run of a large count can be merged in one pass.
    plan.mergeBuffer = std::clamp<std::uint64_t>(rest / 1024, 16 << 10, 256 << 10);

    plan.tableShare = rest * 2 / 5;
    // Words kept for one sort take most of what is left beside the text, their sort counted
    // in: writing them out needs only the words' places in phrase order (under a fifth of the
    // dictionary) and a block per file written.
    const std::uint64_t writers =
        std::uint64_t(plan.threads) * plan.partitions * plan.lengths.size() * (plan.mergeBuffer + 256);
    const std::uint64_t share = rest * 4 / 5;
    plan.tokenShare = share > 2 * writers ? share - writers : share / 2;
    return plan;
}

std::size_t CountPlan::mergeFanIn(bool givenFiles) const
{
    const std::uint64_t reader = mergeBuffer + (givenFiles ? 1 << 20 : mergeBuffer);
    return std::max<std::uint64_t>(4, orderShare / (2 * threads * reader));
}

}  // namespace tallyweave::engine
