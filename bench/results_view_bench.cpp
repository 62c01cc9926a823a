// The results list on a table of 10,000,000 rows, shown in a list view:
//   memory   bytes the model holds per row beyond the phrase's UTF-8 bytes, in table order and
//            under a sort
//   sort     each column both ways, from the click until the list shows the new order, beside
//            std::sort (std::stable_sort for the word count) of the same keys
//   filter   one keystroke (a text the phrases must contain), beside one loop over the phrases
//   gaps     the longest time between two turns of the window's event loop while each of these
//            runs, the switch of the list included
//   select   Ctrl+A on every row, then a repaint and a resize of the list with every row
//            selected, beside the same with one row selected
// Usage: tallyweave_results_view_bench [rows]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include "app/list_view.h"
#include "app/result_table_model.h"
#include "app/row_arrangement.h"

namespace {

using tallyweave::app::ResultTableModel;
using tallyweave::app::RowFilter;
using tallyweave::engine::PhraseRow;
using tallyweave::engine::PhraseRows;
using Clock = std::chrono::steady_clock;

// Bytes the program has taken from the allocator, small and large blocks together.
std::size_t allocated()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

std::string word(std::uint64_t n)
{
    static const char* const stems[] = {"the", "of", "and", "cat", "sat", "word", "<b>", "time", "über", "data"};
    return std::string(stems[n % 10]) + std::to_string(n / 10);
}

// Rows as a counting run leaves them: distinct phrases of two and three words from a vocabulary
// of 5,000 words, few large counts and many small ones, in table order (ascending count, equal
// counts in phrase order).
PhraseRows makeRows(std::size_t n, std::size_t& phraseBytes)
{
    std::vector<std::string> phrases(n);
    std::vector<std::uint64_t> counts(n);
    std::vector<std::uint32_t> words(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t h = mix(i + 1);
        // (i % 5000, i / 5000) is a different pair for every row, so phrases are distinct.
        phrases[i] = word(i % 5000) + ' ' + word((i / 5000) % 5000 + 5000 * (i / 25'000'000));
        words[i] = 2;
        if (h % 3 == 0) {
            phrases[i] += ' ' + word(h % 5000);
            words[i] = 3;
        }
        counts[i] = 2 + (h >> 8) % 50 + ((h >> 20) % 100 == 0 ? (h >> 32) % 100000 : 0);
    }
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return counts[a] != counts[b] ? counts[a] < counts[b] : phrases[a] < phrases[b];
    });
    PhraseRows rows;
    rows.reserve(n);
    phraseBytes = 0;
    for (std::uint32_t i : order) {
        rows.append(phrases[i], words[i], counts[i]);
        phraseBytes += phrases[i].size();
    }
    return rows;
}

struct Timing {
    double ms = 0;
    double longestGapMs = 0;
};

// Runs the change and turns the event loop until the list shows its result, watching how long
// the loop goes without a turn.
Timing untilShown(ResultTableModel& model, const std::function<void()>& change)
{
    QEventLoop loop;
    const auto done = QObject::connect(&model, &ResultTableModel::arrangementChanged, &loop, &QEventLoop::quit);
    Timing timing;
    Clock::time_point lastTurn = Clock::now();
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        timing.longestGapMs = std::max(timing.longestGapMs, std::chrono::duration<double, std::milli>(now - lastTurn).count());
        lastTurn = now;
    });
    turn.start();
    const Clock::time_point start = Clock::now();
    lastTurn = start;
    change();
    timing.longestGapMs = std::max(timing.longestGapMs, msSince(start));  // the click itself
    lastTurn = Clock::now();
    if (model.arranging())
        loop.exec();
    timing.ms = msSince(start);
    // The repaint of the switched list is part of the gap.
    QApplication::processEvents();
    timing.longestGapMs = std::max(timing.longestGapMs, std::chrono::duration<double, std::milli>(Clock::now() - lastTurn).count());
    QObject::disconnect(done);
    return timing;
}

template <typename Key, typename Less>
double sortBaseline(const PhraseRows& rows, const std::function<Key(std::size_t)>& key, Less less, bool stable)
{
    std::vector<std::pair<Key, std::uint32_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keys.emplace_back(key(i), static_cast<std::uint32_t>(i));
    const auto byKey = [&](const auto& a, const auto& b) { return less(a.first, b.first); };
    const Clock::time_point start = Clock::now();
    if (stable)
        std::stable_sort(keys.begin(), keys.end(), byKey);
    else
        std::sort(keys.begin(), keys.end(), byKey);
    return msSince(start);
}

// A baseline below 0: there is none.
void print(const char* what, const Timing& t, double baselineMs)
{
    if (baselineMs < 0)
        std::printf("%-28s %10.0f ms   %-35s longest event-loop gap %6.1f ms\n", what, t.ms, "", t.longestGapMs);
    else
        std::printf("%-28s %10.0f ms   baseline %8.0f ms   ratio %5.2f   longest event-loop gap %6.1f ms\n", what,
                    t.ms, baselineMs, t.ms / baselineMs, t.longestGapMs);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir runtime;  // Qt wants a private runtime folder
    if (!std::getenv("XDG_RUNTIME_DIR"))
        ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;

    std::printf("building %zu rows...\n", n);
    std::size_t phraseBytes = 0;
    const std::size_t before = allocated();
    ResultTableModel model;
    {
        PhraseRows rows = makeRows(n, phraseBytes);
        ::malloc_trim(0);
        model.setRows(std::move(rows));
    }
    const std::size_t inOrder = allocated() - before;
    // Under a sort the model also holds the shown order.
    untilShown(model, [&] { model.sort(tallyweave::app::kResultsColumn, Qt::AscendingOrder); });
    const std::size_t sorted = allocated() - before;
    untilShown(model, [&] { model.sort(tallyweave::app::kFrequencyColumn, Qt::AscendingOrder); });
    // The list view keeps records of its own per row (its header's sections): counted apart.
    const std::size_t withoutView = allocated();
    QTableView view;
    view.setModel(&model);
    view.setSortingEnabled(true);
    view.resize(536, 400);
    view.show();
    QApplication::processEvents();

    const PhraseRows& rows = model.allRows();
    const auto perRow = [&](double bytes) { return bytes / double(n); };
    std::printf("phrase bytes: %.1f per row\n", perRow(double(phraseBytes)));
    std::printf("the model holds per row beyond them: %.1f bytes in table order, %.1f under a sort\n",
                perRow(double(inOrder - phraseBytes)), perRow(double(sorted - phraseBytes)));
    std::printf("the list view (Qt's header sections) adds %.1f bytes per row\n",
                perRow(double(allocated()) - double(withoutView)));

    using tallyweave::app::kFrequencyColumn;
    using tallyweave::app::kResultsColumn;
    using tallyweave::app::kWordCountColumn;
    const auto phrase = [&](std::size_t i) { return rows[i].phrase; };
    const auto count = [&](std::size_t i) { return rows[i].count; };
    const auto words = [&](std::size_t i) { return rows[i].words; };
    const double byPhrase = sortBaseline<std::string_view>(rows, phrase, std::less<>(), false);
    const double byPhraseDown = sortBaseline<std::string_view>(rows, phrase, std::greater<>(), false);
    const double byCountDown = sortBaseline<std::uint64_t>(rows, count, std::greater<>(), true);
    const double byWords = sortBaseline<std::uint32_t>(rows, words, std::less<>(), true);
    const double byWordsDown = sortBaseline<std::uint32_t>(rows, words, std::greater<>(), true);

    struct Step {
        const char* name;
        int column;
        Qt::SortOrder order;
        double baseline;
    };
    const Step steps[] = {
        {"Frequency descending", kFrequencyColumn, Qt::DescendingOrder, byCountDown},
        {"Word Count ascending", kWordCountColumn, Qt::AscendingOrder, byWords},
        {"Word Count descending", kWordCountColumn, Qt::DescendingOrder, byWordsDown},
        {"Results ascending", kResultsColumn, Qt::AscendingOrder, byPhrase},
        {"Results descending", kResultsColumn, Qt::DescendingOrder, byPhraseDown},
    };
    for (const Step& step : steps)
        print(step.name, untilShown(model, [&] { view.sortByColumn(step.column, step.order); }), step.baseline);

    // A keystroke in the filter field, the list sorted by phrase: every row is tested again.
    const std::string needle = "cat12";
    const Clock::time_point loopStart = Clock::now();
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].phrase.find(needle) != std::string_view::npos)
            kept.push_back(static_cast<std::uint32_t>(i));
    const double filterBaseline = msSince(loopStart);
    RowFilter filter;
    filter.text = QString::fromStdString(needle);
    print("filter keystroke", untilShown(model, [&] { model.setFilter(filter); }), filterBaseline);
    std::printf("  %d of %d rows shown (baseline found %zu)\n", model.size(), model.totalSize(), kept.size());

    print("back to table order", untilShown(model, [&] {
              model.setFilter({});
              view.sortByColumn(kFrequencyColumn, Qt::AscendingOrder);
          }), -1);

    // Ctrl+A: the list selects rows whole, as the window's lists do. A repaint and a resize with
    // every row selected, beside the same with one row selected: the slowest of a few of each.
    tallyweave::app::ListView list;
    list.setModel(&model);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    list.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list.resize(536, 400);
    list.show();
    QApplication::processEvents();
    const auto slowest = [&](const std::function<void()>& step) {
        double worst = 0;
        for (int i = 0; i < 5; ++i) {
            const Clock::time_point start = Clock::now();
            step();
            worst = std::max(worst, msSince(start));
        }
        return worst;
    };
    int width = 536;
    const auto repaint = [&] { list.viewport()->repaint(); };
    const auto resize = [&] {
        list.resize(width ^= 1, 400);
        QApplication::processEvents();
    };
    list.selectRow(5);
    QApplication::processEvents();
    const double repaintOne = slowest(repaint);
    const double resizeOne = slowest(resize);
    list.setFocus();
    const Clock::time_point selectStart = Clock::now();
    list.selectAll();
    QApplication::processEvents();
    const double selectAllMs = msSince(selectStart);
    const double repaintAll = slowest(repaint);
    const double resizeAll = slowest(resize);
    std::printf("%-28s %10.1f ms   (%zu selection ranges)\n", "select all (Ctrl+A)", selectAllMs,
                static_cast<std::size_t>(list.selectionModel()->selection().size()));
    std::printf("%-28s %10.1f ms   baseline %8.1f ms (one row selected)   ratio %5.2f\n", "repaint, all selected",
                repaintAll, repaintOne, repaintAll / std::max(repaintOne, 0.001));
    std::printf("%-28s %10.1f ms   baseline %8.1f ms (one row selected)   ratio %5.2f\n", "resize, all selected",
                resizeAll, resizeOne, resizeAll / std::max(resizeOne, 0.001));
    return 0;
}
