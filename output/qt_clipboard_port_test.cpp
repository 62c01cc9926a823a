/*
 * Checks the Qt clipboard port against the application clipboard. Texts must round-trip exactly, a
 * copied list must arrive as clipboardText renders it, and a port without a clipboard must fail
 * every call, the retrying setter included.
 */
#include "output/qt_clipboard_port.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "output/testing/qt_printers.h"
#include "output/vector_table_source.h"

namespace tallyweave::output {
namespace {

TEST(QtClipboardPort, TextRoundTripsThroughTheApplicationClipboard)
{
    QtClipboardPort port;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Covers tabs with CR LF, non-ASCII text including a character outside the Basic Multilingual
    // Plane, and a formula-like string; each must read back unchanged.
    const QString texts[] = {
        QStringLiteral(" a b c  \t3\t2\r\n the cat\t2\t12\r\n"),
        QStringLiteral(" caf\u00e9 \u4e2d\u6587 \U0001F600\r\n"),
        QStringLiteral("=1+2\r\n"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(port.clear());
        EXPECT_TRUE(clipboard->text().isEmpty());
        ASSERT_TRUE(port.setText(text));
        EXPECT_EQ(clipboard->text(), text);
    }
}

TEST(QtClipboardPort, CopyReachesTheApplicationClipboard)
{
    // Text placed beforehand must be replaced, so the final comparison cannot pass on leftover
    // content.
    QGuiApplication::clipboard()->setText(QStringLiteral("held before"));
    const VectorTableSource list =
        VectorTableSource::results({{{" a b c", "3", "2"}, true}, {{" x y", "2", "3"}, false}, {{" the cat", "2", "12"}, true}});
    QtClipboardPort port;

    EXPECT_TRUE(CopyListToClipboard(list, port).ok());

    EXPECT_EQ(QGuiApplication::clipboard()->text(), clipboardText(list));
}

TEST(QtClipboardPort, WithoutAClipboardEveryAttemptFails)
{
    QtClipboardPort port(nullptr);
    EXPECT_FALSE(port.clear());
    EXPECT_FALSE(port.setText(QStringLiteral("x")));
    // The retrying setter also ends false, since every setText it tries fails.
    EXPECT_FALSE(SetClipboardTextWithRetry(port, QStringLiteral("x")));
}

}  // namespace
}  // namespace tallyweave::output
