// The window's output commands: the results as a text file, on the clipboard, in a spreadsheet.
#include "app/main_window.h"

namespace tallyweave::app {

void MainWindow::PushButton6_Click() {}
void MainWindow::PushButton8_Click() {}
void MainWindow::PushButton2_Click() {}

}  // namespace tallyweave::app
