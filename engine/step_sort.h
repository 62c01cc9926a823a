// A sort of a large range that tells the run how far it is and lets it stop between steps,
// at no cost per comparison: the range is split as quicksort splits it until the parts are
// small, and each part is then sorted with std::sort. A comparison that counted itself would
// cost the largest sorts several per cent.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>

#include "engine/run_control.h"

namespace tallyweave::engine {

// Parts of at most this many items are sorted in one go, a few milliseconds of work each.
inline constexpr std::size_t kSortStep = std::size_t{1} << 16;

// The work units stepSort() reports for n items: about n log n, as its comparisons.
inline std::uint64_t stepSortWork(std::size_t n)
{
    return std::uint64_t(n) * static_cast<std::uint64_t>(std::bit_width(n));
}

namespace step_sort_detail {

// Puts the median of a, b and c at `to`, as std::sort does before it splits.
template <typename It, typename Less>
void medianToFront(It to, It a, It b, It c, Less& less)
{
    if (less(*a, *b)) {
        if (less(*b, *c))
            std::iter_swap(to, b);
        else if (less(*a, *c))
            std::iter_swap(to, c);
        else
            std::iter_swap(to, a);
    } else if (less(*a, *c)) {
        std::iter_swap(to, a);
    } else if (less(*b, *c)) {
        std::iter_swap(to, c);
    } else {
        std::iter_swap(to, b);
    }
}

// Splits [first, last), at least three items, around the median of three, which ends up at
// first: every item before the returned place is not after it, none from there on before it.
// Items equal to it go either way, so many equal items still split evenly.
template <typename It, typename Less>
It split(It first, It last, Less& less)
{
    medianToFront(first, first + 1, first + (last - first) / 2, last - 1, less);
    It left = first + 1;
    It right = last;
    while (true) {
        while (less(*left, *first))
            ++left;
        --right;
        while (less(*first, *right))
            --right;
        if (!(left < right))
            return left;
        std::iter_swap(left, right);
        ++left;
    }
}

}  // namespace step_sort_detail

// Sorts [first, last) by less, as std::sort does (not stable). Reports stepSortWork(n) units
// in all through stepDone(), and may throw RunStopped between its steps.
template <typename It, typename Less>
void stepSort(It first, It last, Less less)
{
    std::size_t n = static_cast<std::size_t>(last - first);
    // Splits that go badly many times over are left to std::sort, which bounds its own time.
    int depth = 2 * std::bit_width(n);
    std::uint64_t credited = 0;
    const std::uint64_t whole = stepSortWork(n);
    while (n > kSortStep && depth-- > 0) {
        stopPoint();
        const It cut = step_sort_detail::split(first, last, less);
        credited += n;
        stepDone(n);
        // The smaller side by recursion; the larger goes on in this loop.
        if (cut - first < last - cut) {
            stepSort(first, cut, less);
            credited += stepSortWork(static_cast<std::size_t>(cut - first));
            first = cut;
        } else {
            stepSort(cut, last, less);
            credited += stepSortWork(static_cast<std::size_t>(last - cut));
            last = cut;
        }
        n = static_cast<std::size_t>(last - first);
    }
    std::sort(first, last, less);
    stepDone(whole > credited ? whole - credited : 0);
}

}  // namespace tallyweave::engine
