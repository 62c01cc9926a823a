// Runs one piece of work on several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/run_control.h"

namespace tallyweave::engine {

// Calls work(t) for t = 0 .. count-1 on count threads (the caller's thread is t = 0) and
// returns when all are done. A count of 0 runs nothing. No exception leaves a worker thread:
// the first one thrown sets *stop (when given, so that the other workers can end early) and
// is thrown again on the caller's thread once every worker has ended. The workers belong to
// the caller's run (currentRunControl()); while they work on after the caller's own share,
// the caller keeps asking whether the run is to stop.
template <typename Work>
void onThreads(unsigned count, Work&& work, std::atomic<bool>* stop = nullptr)
{
    if (count == 0)
        return;
    std::mutex lock;
    std::exception_ptr failure;
    RunControl* const control = currentRunControl();
    unsigned ended = 0;  // under lock
    std::condition_variable endedChanged;
    auto fail = [&] {
        std::lock_guard guard(lock);
        if (!failure)
            failure = std::current_exception();
        if (stop)
            *stop = true;
    };
    auto guarded = [&](unsigned t) {
        RunControlScope scope(control);
        try {
            work(t);
        } catch (...) {
            fail();
        }
        std::lock_guard guard(lock);
        ++ended;
        endedChanged.notify_all();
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
            fail();
        }
        guarded(0u);
        if (control) {
            try {
                std::unique_lock guard(lock);
                while (ended < 1 + others.size()) {
                    if (endedChanged.wait_for(guard, std::chrono::milliseconds(10)) == std::cv_status::timeout) {
                        guard.unlock();
                        control->check();
                        guard.lock();
                    }
                }
            } catch (...) {
                fail();
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace tallyweave::engine
