// Runs one piece of work on several threads at once.
#pragma once

#include <thread>
#include <vector>

namespace tallyweave::engine {

// Calls work(t) for t = 0 .. count-1 on count threads (the caller's thread is t = 0) and
// returns when all are done. A count of 0 runs nothing.
template <typename Work>
void onThreads(unsigned count, Work&& work)
{
    if (count == 0)
        return;
    std::vector<std::jthread> others;
    others.reserve(count - 1);
    for (unsigned t = 1; t < count; ++t)
        others.emplace_back([&work, t] { work(t); });
    work(0u);
}

}  // namespace tallyweave::engine
