// Test support: a counting run of the window, started and waited for, and the results table
// as text.
#pragma once

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/result_table_model.h"
#include "app/run_controller.h"

namespace tallyweave::app::testing {

// Presses "Start Counting Phrases" and waits for the run to end with one of its messages.
inline void countAndWait(app::MainWindow& window)
{
    QSignalSpy ended(&window.runController(), &app::RunController::countingEnded);
    window.runController().PushButton7_Click();
    if (ended.isEmpty()) {
        ASSERT_TRUE(ended.wait(20000));
    }
}

// The rows of the results table as " phrase|words|frequency".
inline QStringList resultRows(app::MainWindow& window)
{
    QStringList rows;
    for (int r = 0; r < window.results().size(); ++r)
        rows << window.results().text(r, 0) + u'|' + window.results().text(r, 1) + u'|' + window.results().text(r, 2);
    return rows;
}

}  // namespace tallyweave::app::testing
