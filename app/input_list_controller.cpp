#include "app/input_list_controller.h"

#include <algorithm>
#include <vector>

#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QTableView>
#include <QTimer>
#include <QUrl>

#include "app/error_box.h"
#include "app/input_list_commands.h"
#include "app/length_boxes.h"
#include "app/list_size.h"
#include "app/platform.h"
#include "app/settings_store.h"
#include "app/window_pointer.h"
#include "filelist/input_file_list.h"
#include "filelist/qt_folder_scan.h"
#include "filelist/system_path.h"

namespace tallyweave::app {

namespace {

// The longest the window goes without answering during a folder walk. Between two turns of
// the event queue the walk only collects rows; they are shown at each turn.
constexpr qint64 kYieldIntervalMs = 40;

// Screen heights above and below which a dragged row scrolls its neighbour into view.
constexpr int kScrollUpBelowY = 305;
constexpr int kScrollDownAboveY = 364;

// One folder walk run for the window: rows go to the input list in walk order, the event
// queue runs every kYieldIntervalMs, failures are shown in the error box with the walk's own
// location text, and closing the window ends the walk.
class WindowWalk final : public QObject, public filelist::WalkObserver {
public:
    WindowWalk(QWidget& window, Dialogs& dialogs, filelist::InputFileList& list)
        : m_window(window), m_dialogs(dialogs), m_list(list)
    {
        m_window.installEventFilter(this);
        m_clock.start();
    }
    ~WindowWalk() override { flush(); }

    // Appends every file of the folder's tree that matches the pattern.
    void addTree(const QString& folder, const QString& pattern)
    {
        filelist::AddFolderTreeFiles(folder, pattern, [this](const QString& path) { m_pending.append(path); },
                                     *this);
        flush();
    }

    // Appends one path as it is.
    void addPath(const QString& path)
    {
        m_pending.append(path);
        flush();
    }

    // Files appended so far, and what the walks left out.
    int added() const { return m_added; }
    const std::vector<filelist::LeftOut>& leftOuts() const { return m_leftOuts; }

    void yield() override
    {
        if (m_clock.elapsed() < kYieldIntervalMs)
            return;
        // Rows found so far come first: a drop handled during this turn appends after them.
        flush();
        QCoreApplication::processEvents();
        m_clock.restart();
    }

    void failed(const filelist::WalkFailure& failure) override
    {
        flush();
        showApplicationError(m_dialogs, folderWalkLocation(), failure.step,
                             QFile::decodeName(QByteArray::fromStdString(failure.description)));
        m_clock.restart();
    }

    bool cancelled() override { return m_closed; }

    void leftOut(const filelist::LeftOut& item) override { m_leftOuts.push_back(item); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Close)
            m_closed = true;
        return false;
    }

private:
    void flush()
    {
        m_list.AppendPaths(m_pending);
        m_added += static_cast<int>(m_pending.size());
        m_pending.clear();
    }

    QWidget& m_window;
    Dialogs& m_dialogs;
    filelist::InputFileList& m_list;
    QStringList m_pending;
    QElapsedTimer m_clock;
    bool m_closed = false;
    int m_added = 0;
    std::vector<filelist::LeftOut> m_leftOuts;
};

// The most left-out names one message lists by path.
constexpr std::size_t kListedLeftOut = 10;

QString leftOutMessage(int added, const std::vector<filelist::LeftOut>& leftOut)
{
    QString text = added == 1 ? QStringLiteral("1 file was added to the list. ")
                              : QStringLiteral("%1 files were added to the list. ").arg(added);
    text += leftOut.size() == 1 ? QStringLiteral("1 name was left out:")
                                : QStringLiteral("%1 names were left out:").arg(leftOut.size());
    for (std::size_t i = 0; i < leftOut.size() && i < kListedLeftOut; ++i) {
        const std::string why = filelist::LeftOutDescription(leftOut[i]);
        text += QStringLiteral("\r") + filelist::pathForDisplay(filelist::pathFromSystem(leftOut[i].path))
                + QStringLiteral(" (") + QString::fromStdString(why) + u')';
    }
    if (leftOut.size() > kListedLeftOut)
        text += QStringLiteral("\rand %1 more.").arg(leftOut.size() - kListedLeftOut);
    return text;
}

// True when a drag carries a list of local files (or folders) and nothing else.
bool offersLocalFiles(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return !urls.isEmpty()
        && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// The list only reads the dropped paths, so it takes them as a copy (or a link); it never
// answers "move", which would tell the program the files came from to delete them.
bool acceptAsCopy(QDropEvent* event)
{
    if (event->possibleActions() & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else if (event->possibleActions() & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    else
        return false;
    event->accept();
    return true;
}

}  // namespace

InputListController::InputListController(const WindowContext& context, QTableView* view, LengthBoxes& lengths,
                                         std::function<bool()> counting, QObject* parent)
    : QObject(parent), m_context(context), m_counting(std::move(counting)), m_view(view), m_lengths(lengths),
      m_list(new filelist::InputFileList(this))
{
    m_view->setModel(m_list);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_commands = new InputListCommands(m_view, m_list, [this] { return m_context.pointer.busy(); });
    m_listSize = new ListSize(m_list, this);
    connect(m_listSize, &ListSize::measured, this, &InputListController::sizeMeasured);

    m_view->setAcceptDrops(true);
    m_view->viewport()->setAcceptDrops(true);
    m_view->setDragDropMode(QAbstractItemView::DropOnly);
    // A dragged row scrolls the list only as ListView1_MouseMove says; Qt's own auto-scroll
    // would move it as well, and the pointer would skip rows.
    m_view->setAutoScroll(false);
    // The row click must be known before the pointer reaches another row: it is taken at the press.
    connect(m_view, &QTableView::pressed, this, [this] { ListView1_ItemClick(); });
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
}

void InputListController::cancelSizeMeasure()
{
    m_listSize->cancel();
}

bool InputListController::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_view->viewport()) {
        switch (type) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            ListView1_OLEDragOver(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::Drop:
            ListView1_OLEDragDrop(static_cast<QDropEvent*>(event));
            return true;
        case QEvent::MouseButtonPress:
            ListView1_MouseDown();
            break;
        case QEvent::MouseMove:
            ListView1_MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            // While a row is dragged the selection follows the pointer, one row, as in a list
            // that selects single rows; the list must not stretch it over a range.
            if (m_isDraggingRow && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton) {
                const QModelIndex hit = m_view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
                if (hit.isValid())
                    m_view->selectionModel()->setCurrentIndex(
                        hit, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            ListView1_MouseUp();
            break;
        case QEvent::MouseButtonDblClick:
            // A double-click removes the selected rows, not the row under the pointer.
            m_commands->removeSelectedRows();
            break;
        default:
            break;
        }
    } else if (watched == m_view && type == QEvent::KeyPress
               && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        m_commands->removeSelectedRows();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void InputListController::PushButton1_Click()
{
    StepTrap trap(m_context.dialogs, formLocation(QStringLiteral("PushButton1_Click")));
    // The dialog starts without a name, lets several files be chosen and gives full paths.
    // Its filter shows every file, also one without a dot in its name.
    QString title;
    QString filter;
    trap.step(104, [&] {
        title = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
        filter = QStringLiteral("All Files (*)");
    });
    QStringList chosen;
    trap.step(106, [&] { chosen = m_context.dialogs.openFiles(title, filter); });
    if (!trap.test(108, [&] { return !chosen.isEmpty(); }))
        return;
    // One file is appended exactly as the dialog gave it; several pass through CleanPath.
    if (trap.test(110, [&] { return chosen.size() == 1; })) {
        trap.step(112, [&] { m_list->AppendPath(chosen.value(0)); });
        return;
    }
    for (const QString& path : chosen)
        trap.step(116, [&] { m_list->AppendPath(filelist::CleanPath(path)); });
}

void InputListController::PushButton3_Click()
{
    StepTrap trap(m_context.dialogs, formLocation(QStringLiteral("PushButton3_Click")));
    if (trap.test(100, [&] { return !m_context.pointer.busy(); }))
        trap.step(102, [&] { m_list->Clear(); });
}

void InputListController::PushButton4_Click()
{
    StepTrap trap(m_context.dialogs, formLocation(QStringLiteral("PushButton4_Click")));
    std::optional<QString> answer;
    trap.step(100, [&] {
        answer = m_context.dialogs.inputText(
            QStringLiteral("Enter file extension to load:\r\r"
                           "(* for all files, txt for all txt files, doc for all doc files, etc.)"),
            m_context.title, m_context.settings.read(QStringLiteral("Extension"), QStringLiteral("txt")));
    });
    const QString extension = answer.value_or(QString());
    if (!trap.test(102, [&] { return !extension.isEmpty(); }))
        return;
    trap.step(104, [&] { m_context.settings.write(QStringLiteral("Extension"), extension); });
    QString lastFolder;
    trap.step(106, [&] { lastFolder = m_context.settings.read(QStringLiteral("LastFolder"), QString()); });
    QString folder;
    trap.step(108, [&] { folder = m_context.dialogs.browseFolder(QStringLiteral("Please select folder:"), lastFolder); });
    if (!trap.test(110, [&] { return !folder.isEmpty(); }))
        return;
    trap.step(112, [&] { m_context.settings.write(QStringLiteral("LastFolder"), folder); });
    trap.step(114, [&] { m_context.pointer.set(PointerStyle::Hourglass); });
    // "*" gives "*.*", which takes every file; the answer is used exactly as typed.
    int added = 0;
    std::vector<filelist::LeftOut> leftOut;
    trap.step(116, [&] {
        WindowWalk walk(m_context.window, m_context.dialogs, *m_list);
        walk.addTree(folder, QStringLiteral("*.") + extension);
        added = walk.added();
        leftOut = walk.leftOuts();
    });
    // A counting run still working keeps its hourglass.
    trap.step(118, [&] { m_context.pointer.set(m_counting() ? PointerStyle::Hourglass : PointerStyle::Default); });
    // Nothing is left out without a word.
    if (!leftOut.empty())
        m_context.message(leftOutMessage(added, leftOut));
}

void InputListController::BuildSampleListIfMissing()
{
    const QString key = QStringLiteral("Snapshot");
    if (m_context.settings.read(key).isEmpty())
        m_context.settings.write(key, filelist::BuildSampleList(m_context.programFolder));
}

void InputListController::PushButton11_Click()
{
    StepTrap trap(m_context.dialogs, formLocation(QStringLiteral("PushButton11_Click")));
    QStringList samples;
    trap.step(100, [&] { samples = filelist::SampleListPaths(m_context.settings.read(QStringLiteral("Snapshot"))); });
    for (const QString& path : samples) {
        trap.step(100, [&] {
            if (filelist::PathExists(path) && !m_list->ContainsPath(path))
                m_list->AppendPath(path);
        });
    }
    Answer open = Answer::No;
    trap.step(100, [&] {
        open = m_context.dialogs.message(
            QStringLiteral("Would you like this software to open the folder where these sample files are stored "
                           "(so that you can view them before working with them)?"),
            m_context.title, MessageButtons::YesNo, MessageIcon::None);
    });
    if (open == Answer::Yes)
        trap.step(100, [&] { m_context.platform.openFolder(m_context.programFolder + QStringLiteral("/Samples/")); });

    // Length 4 alone suits the samples.
    for (int i = 0; i < kLengthBoxes; ++i) {
        trap.step(112, [&] { m_lengths.setValue(i, 0); });
        if (i == 2)
            trap.step(116, [&] { m_lengths.setValue(i, 1); });
    }
    trap.step(120, [&] { m_lengths.typedField()->clear(); });
}

void InputListController::ListView1_OLEDragOver(QDragMoveEvent* event)
{
    if (!offersLocalFiles(event->mimeData()) || !acceptAsCopy(event))
        event->ignore();
}

void InputListController::ListView1_OLEDragDrop(QDropEvent* event)
{
    if (!offersLocalFiles(event->mimeData()) || !acceptAsCopy(event)) {
        event->ignore();
        return;
    }
    // The paths travel as the system's bytes: a name that is not UTF-8 arrives whole.
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        paths.append(filelist::pathFromUrl(url));
    // The rows are added right after the drop has been answered, so the program the files
    // came from is not kept waiting while a dropped folder is walked.
    QTimer::singleShot(0, this, [this, paths] {
        WindowWalk walk(m_context.window, m_context.dialogs, *m_list);
        for (const QString& path : paths) {
            if (walk.cancelled())
                return;
            if (filelist::IsFolder(path))
                walk.addTree(path, QStringLiteral("*.*"));
            else
                walk.addPath(path);
        }
        if (!walk.leftOuts().empty())
            m_context.message(leftOutMessage(walk.added(), walk.leftOuts()));
    });
}

void InputListController::ListView1_MouseDown()
{
    m_isDraggingRow = true;
}

void InputListController::ListView1_ItemClick()
{
    const QPixmap picture(m_context.programFolder + QStringLiteral("/drag.ico"));
    m_view->viewport()->setCursor(picture.isNull() ? QCursor(Qt::ClosedHandCursor) : QCursor(picture));
    // Read from the ranges: listing every selected row would take as long as the selection.
    const QItemSelection selected = m_view->selectionModel()->selection();
    m_draggedRow = selected.isEmpty() ? 0 : selected.first().top() + 1;
}

void InputListController::ListView1_MouseMove(const QPoint& position)
{
    if (!m_context.pointer.busy())
        m_context.pointer.set(PointerStyle::Default);
    if (!m_isDraggingRow)
        return;
    const QModelIndex hit = m_view->indexAt(position);
    const int hitRow = hit.isValid() ? hit.row() + 1 : 0;
    const int count = m_list->Count();
    if (hitRow == 0 || m_draggedRow < 1 || m_draggedRow > count
        || m_list->PathAt(hitRow) == m_list->PathAt(m_draggedRow))
        return;
    m_list->SwapRowTexts(m_draggedRow, hitRow);
    m_view->selectRow(hitRow - 1);
    m_draggedRow = hitRow;
    const int screenY = QCursor::pos().y();
    if (screenY < kScrollUpBelowY && hitRow >= 2)
        m_view->scrollTo(m_list->index(hitRow - 2, 0));
    else if (screenY > kScrollDownAboveY && hitRow < count)
        m_view->scrollTo(m_list->index(hitRow, 0));
}

void InputListController::ListView1_MouseUp()
{
    m_isDraggingRow = false;
    m_view->viewport()->setCursor(Qt::ArrowCursor);
}

}  // namespace tallyweave::app
