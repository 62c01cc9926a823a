// The input list's controller: owns the list of files and every command that changes it: the
// add-files dialog, the folder command, the sample files, "Clear List", removing the selected
// rows (the Delete key, a double-click, the context menu), drops from other programs and
// reordering rows by dragging them. It also measures what the list holds for the status line.
// Window thread only.
#pragma once

#include <functional>

#include <QObject>
#include <QPoint>

#include "app/window_context.h"

class QDragMoveEvent;
class QDropEvent;
class QTableView;

namespace tallyweave::filelist {
class InputFileList;
}

namespace tallyweave::app {

class InputListCommands;
class LengthBoxes;
class ListSize;

class InputListController final : public QObject {
    Q_OBJECT
public:
    // Shows the list in the view (ListView1) and takes its mouse, keys and drops. counting
    // answers whether a counting run works, whose hourglass a command that ends must leave.
    // The view, the length boxes and what the context refers to must outlive this object.
    InputListController(const WindowContext& context, QTableView* view, LengthBoxes& lengths,
                        std::function<bool()> counting, QObject* parent = nullptr);

    filelist::InputFileList& list() { return *m_list; }
    InputListCommands& commands() { return *m_commands; }

    void PushButton1_Click();   // "Add File(s)"
    void PushButton3_Click();   // "Clear List" under the input list
    void PushButton4_Click();   // "Add All Word File(s) In Folder"
    void PushButton11_Click();  // "Load Sample/Example Files"
    // Step 108 of the start-up: records the sample files while no sample list is stored.
    void BuildSampleListIfMissing();

    // Drops a size measurement still to come: the status line has other news (a run started).
    void cancelSizeMeasure();

signals:
    // The list changed: it holds `files` rows whose files take `bytes` (files that cannot be
    // asked count nothing).
    void sizeMeasured(int files, qulonglong bytes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Drops onto the list, and reordering its rows by dragging.
    void ListView1_OLEDragOver(QDragMoveEvent* event);
    void ListView1_OLEDragDrop(QDropEvent* event);
    void ListView1_MouseDown();
    void ListView1_ItemClick();
    void ListView1_MouseMove(const QPoint& position);
    void ListView1_MouseUp();

    WindowContext m_context;
    std::function<bool()> m_counting;
    QTableView* m_view;
    LengthBoxes& m_lengths;
    filelist::InputFileList* m_list;
    InputListCommands* m_commands = nullptr;
    ListSize* m_listSize = nullptr;

    // Row reordering by dragging.
    bool m_isDraggingRow = false;
    int m_draggedRow = 0;  // 1-based; 0 when none
};

}  // namespace tallyweave::app
