// Runs one piece of work on several threads at once.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tallyweave::engine {

// Calls work(t) for t = 0 .. count-1 on count threads (the caller's thread is t = 0) and
// returns when all are done. A count of 0 runs nothing. No exception leaves a worker thread:
// the first one thrown sets *stop (when given, so that the other workers can end early) and
// is thrown again on the caller's thread once every worker has ended.
template <typename Work>
void onThreads(unsigned count, Work&& work, std::atomic<bool>* stop = nullptr)
{
    if (count == 0)
        return;
    std::mutex lock;
    std::exception_ptr failure;
    auto guarded = [&](unsigned t) {
        try {
            work(t);
        } catch (...) {
            std::lock_guard guard(lock);
            if (!failure)
                failure = std::current_exception();
            if (stop)
                *stop = true;
        }
    };
    {
        std::vector<std::jthread> others;
        try {
            others.reserve(count - 1);
            for (unsigned t = 1; t < count; ++t)
                others.emplace_back([&guarded, t] { guarded(t); });
        } catch (...) {
            // A thread that cannot be started fails the whole piece of work, once the
            // threads already started have ended.
            std::lock_guard guard(lock);
            if (!failure)
                failure = std::current_exception();
            if (stop)
                *stop = true;
        }
        guarded(0u);
    }
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace tallyweave::engine
