// The window's commands that build the input file list: the add-files dialog, the folder
// command, the sample files, drops, and reordering rows by dragging.
#include "app/main_window.h"

#include <QDropEvent>

namespace tallyweave::app {

void MainWindow::PushButton1_Click() {}
void MainWindow::PushButton4_Click() {}
void MainWindow::PushButton11_Click() {}
void MainWindow::BuildSampleListIfMissing() {}
void MainWindow::ListView1_OLEDragOver(QDragMoveEvent* event) { event->ignore(); }
void MainWindow::ListView1_OLEDragDrop(QDropEvent* event) { event->ignore(); }
void MainWindow::ListView1_MouseDown() {}
void MainWindow::ListView1_ItemClick() {}
void MainWindow::ListView1_MouseMove(const QPoint&) {}
void MainWindow::ListView1_MouseUp() {}

}  // namespace tallyweave::app
