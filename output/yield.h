// Lets the window's event queue run during a long output. The outputs run on the window's
// thread and call the yield at most every interval, never once per row, so a million rows
// cost a handful of yields while the window keeps painting.
#pragma once

#include <chrono>
#include <functional>

#include <QElapsedTimer>

namespace tallyweave::output {

struct Yield {
    std::function<void()> run;   // empty: never yields
    std::chrono::milliseconds interval{50};
};

// Counts the items of a loop and yields when the interval has passed.
class Pacer {
public:
    explicit Pacer(const Yield& yield) : m_yield(yield) { m_timer.start(); }

    // Call once per item. Returns true when it yielded, so the caller knows the list may
    // have changed meanwhile.
    bool tick()
    {
        if (!m_yield.run)
            return false;
        // Reading the clock is cheap but not free: look at it every few items only.
        if (m_yield.interval.count() > 0 && ++m_items % kItemsPerClockRead != 0)
            return false;
        if (m_timer.elapsed() < m_yield.interval.count())
            return false;
        m_yield.run();
        m_timer.restart();
        return true;
    }

private:
    static constexpr unsigned kItemsPerClockRead = 64;

    const Yield& m_yield;
    QElapsedTimer m_timer;
    unsigned m_items = 0;
};

}  // namespace tallyweave::output
