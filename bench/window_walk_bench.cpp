// Does the window keep answering while the folder command walks 100,000 files? Runs
// "Add All Word File(s) In Folder" (answer "*") and a drop of the same folder in the real
// window (offscreen, shown, so rows are painted), with an idle timer that fires at every turn
// of the event queue, and prints how long the queue went without a turn: the longest gap,
// the 99th percentile and the median, beside the walk alone (no window) as the baseline.
//
// Usage: tallyweave_window_walk_bench [--runs N] [FOLDER]
// Without FOLDER a tree of 1,000 folders holding 100 files each is built in a temporary
// folder and removed at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "app/input_list_controller.h"
#include "app/main_window.h"
#include "bench/walk_tree.h"
#include "filelist/input_file_list.h"
#include "filelist/qt_folder_scan.h"
#include "app/testing/fake_platform.h"
#include "app/testing/temp_settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Answers the folder command's two questions: every file, in the given folder.
class BenchDialogs final : public tallyweave::app::Dialogs {
public:
    explicit BenchDialogs(QString folder) : m_folder(std::move(folder)) {}
    tallyweave::app::Answer message(const QString& text, const QString&, tallyweave::app::MessageButtons,
                                    tallyweave::app::MessageIcon) override
    {
        std::fprintf(stderr, "box: %s\n", text.toLocal8Bit().constData());
        return tallyweave::app::Answer::Ok;
    }
    std::optional<QString> inputText(const QString&, const QString&, const QString&) override
    {
        return QStringLiteral("*");
    }
    QStringList openFiles(const QString&, const QString&) override { return {}; }
    QString saveFile(const QString&, const QString&, int*) override { return {}; }
    QString browseFolder(const QString&, const QString&) override { return m_folder; }
    std::optional<tallyweave::app::ReadingChoices> options(const tallyweave::app::ReadingChoices&,
                                                           const QString&) override
    {
        return std::nullopt;
    }

private:
    QString m_folder;
};

// Times between consecutive turns of the event queue while it runs.
class TurnClock {
public:
    TurnClock()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_gapsMs.push_back(double(now - m_last) / 1e6);
            m_last = now;
        });
    }
    void start()
    {
        m_gapsMs.clear();
        m_clock.start();
        m_last = 0;
        m_timer.start(0);
    }
    void stop()
    {
        m_timer.stop();
        m_gapsMs.push_back(double(m_clock.nsecsElapsed() - m_last) / 1e6);
        if (std::getenv("TALLYWEAVE_BENCH_GAPS") != nullptr) {
            for (double gap : m_gapsMs)
                std::fprintf(stderr, "%.1f ", gap);
            std::fprintf(stderr, "\n");
        }
    }
    double percentile(double p)
    {
        std::vector<double> sorted = m_gapsMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * double(sorted.size() - 1)))];
    }
    std::size_t turns() const { return m_gapsMs.size(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_gapsMs;
};

struct Figures {
    double totalMs = 0;
    int rows = 0;
    std::size_t turns = 0;
    double maxGapMs = 0;
    double p99GapMs = 0;
    double medianGapMs = 0;
};

void print(const char* name, const std::vector<Figures>& runs, double baselineMs)
{
    std::vector<Figures> sorted = runs;
    std::sort(sorted.begin(), sorted.end(), [](const Figures& a, const Figures& b) { return a.totalMs < b.totalMs; });
    const Figures& m = sorted[sorted.size() / 2];
    double worstGap = 0;
    for (const Figures& f : runs)
        worstGap = std::max(worstGap, f.maxGapMs);
    std::printf("%-34s %8d %9.1f %8.2f %7zu %9.1f %9.1f %9.2f %10.1f\n", name, m.rows, m.totalMs,
                m.totalMs / baselineMs, m.turns, m.maxGapMs, m.p99GapMs, m.medianGapMs, worstGap);
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv(name, QFile::encodeName(folder).constData(), 1);
    }
    ::setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);

    const auto arguments = tallyweave::bench::walkBenchArguments(argc, argv);
    const int runs = arguments.runs;
    std::string folder = arguments.folder;
    fs::path made;
    if (folder.empty()) {
        made = fs::temp_directory_path() / ("tallyweave-window-walk-bench-" + std::to_string(::getpid()));
        tallyweave::bench::buildWalkTree(made);
        folder = made.string();
    }
    const QString root = QString::fromStdString(folder);

    // Baseline: the walk alone, rows gathered into a plain list.
    std::vector<double> walkMs;
    int walkRows = 0;
    for (int i = 0; i <= runs; ++i) {
        tallyweave::filelist::WalkObserver quiet;
        QStringList paths;
        const auto start = Clock::now();
        tallyweave::filelist::AddFolderTreeFiles(root, QStringLiteral("*.*"),
                                                 [&](const QString& path) { paths.append(path); }, quiet);
        if (i > 0)  // the first run warms the system's caches
            walkMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        walkRows = static_cast<int>(paths.size());
    }
    std::sort(walkMs.begin(), walkMs.end());
    const double baseline = walkMs[walkMs.size() / 2];

    BenchDialogs dialogs(root);
    tallyweave::app::testing::FakePlatform platform;
    TurnClock turns;
    std::vector<Figures> command;
    std::vector<Figures> drop;
    for (int i = 0; i < runs; ++i) {
        for (bool dropped : {false, true}) {
            tallyweave::app::testing::TempSettings settings;
            tallyweave::app::MainWindow window(dialogs, settings.store(), platform, home.path());
            window.Form_Load();
            window.show();
            QApplication::processEvents();

            Figures f;
            QElapsedTimer total;
            // Started from the event queue, as a click or a drop is, so the timer can interleave.
            QTimer::singleShot(0, &window, [&] {
                turns.start();
                total.start();
                if (!dropped) {
                    window.inputListController().PushButton4_Click();
                } else {
                    QMimeData data;
                    data.setUrls({QUrl::fromLocalFile(root)});
                    QWidget* viewport = window.listView1()->viewport();
                    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(viewport, &enter);
                    QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(viewport, &event);
                }
            });
            while (window.inputList().Count() < walkRows && (!total.isValid() || total.elapsed() < 120000))
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            f.totalMs = double(total.nsecsElapsed()) / 1e6;
            turns.stop();
            f.rows = window.inputList().Count();
            f.turns = turns.turns();
            f.maxGapMs = turns.percentile(1.0);
            f.p99GapMs = turns.percentile(0.99);
            f.medianGapMs = turns.percentile(0.5);
            (dropped ? drop : command).push_back(f);
        }
    }

    std::printf("%d files; median of %d runs (the window is offscreen and shown, rows painted at each turn)\n",
                walkRows, runs);
    std::printf("%-34s %8s %9s %8s %7s %9s %9s %9s %10s\n", "", "rows", "ms", "x walk", "turns", "max gap",
                "p99 gap", "med gap", "worst gap");
    std::printf("%-34s %8d %9.1f %8.2f\n", "baseline: the walk alone", walkRows, baseline, 1.0);
    print("folder command, \"*\"", command, baseline);
    print("drop of the folder", drop, baseline);

    if (!made.empty())
        fs::remove_all(made);
    return 0;
}
