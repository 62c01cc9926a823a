/*
 * Checks the error box text and the fields of the box through ScriptedDialogs, which records each
 * box it is asked to show. It also checks how StepTrap carries a handler past failing steps. The
 * StepTrap test runs test, advance and step in order, records which bodies ran in a trail, and
 * then compares that trail and the step numbers in the recorded boxes.
 */
#include "app/error_box.h"

#include <gtest/gtest.h>

#include "app/testing/scripted_dialogs.h"

namespace tallyweave::app {
namespace {

using testing::ScriptedDialogs;

TEST(ErrorBox, ShowsDescriptionLocationStepAndRequest)
{
    const QString head =
        QStringLiteral("File not found\r\nin TallyweaveProj2021/08/31.Form1.PushButton7_Click at line 162\r\r");
    struct Case {
        const char* name;
        std::string_view supportAddress;
        QString request;
    };
    // Each case passes its address explicitly, so both request texts are checked whatever support
    // address the build uses.
    const Case cases[] = {
        {"an address chosen for the build", "help@example.org",
         QStringLiteral("Please email screenshot of this message to help@example.org")},
        {"no address: whoever supplied the program", "",
         QStringLiteral("Please report this message to whoever supplied this program.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applicationErrorText(QStringLiteral("File not found"), formLocation(QStringLiteral("PushButton7_Click")),
                                       162, c.supportAddress),
                  head + c.request);
    }

    ScriptedDialogs dialogs;
    showApplicationError(dialogs, formLocation(QStringLiteral("PushButton7_Click")), 162,
                         QStringLiteral("File not found"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const auto& box = dialogs.shown[0];
    // showApplicationError takes no address of its own, so the expected text is built with the
    // build's kSupportAddress.
    EXPECT_EQ(box.text, applicationErrorText(QStringLiteral("File not found"),
                                             formLocation(QStringLiteral("PushButton7_Click")), 162, kSupportAddress));
    EXPECT_EQ(box.title, QStringLiteral("Application Error"));
    EXPECT_EQ(box.icon, MessageIcon::Warning);
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(folderWalkLocation(), QStringLiteral("in Corvane2021/08/31.AddFolder.GetSubDirectories2016 "));
}

// Issue 9: the box asked users to write to an address that receives no mail. A build that
// chooses no address (the default) asks them to report to whoever supplied the program.
TEST(ErrorBox, ABuildWithoutASupportAddressNamesNone)
{
    // The checks below hold only for a build whose support address is empty; any other build skips
    // them.
    if (!kSupportAddress.empty())
        GTEST_SKIP() << "this build names the support address " << kSupportAddress;
    ScriptedDialogs dialogs;
    showApplicationError(dialogs, formLocation(QStringLiteral("PushButton6_Click")), 130, QStringLiteral("x"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.endsWith(
        QStringLiteral("at line 130\r\rPlease report this message to whoever supplied this program.")))
        << dialogs.shown[0].text.toStdString();
    // Without an address, no '@' may appear anywhere in the box.
    EXPECT_FALSE(dialogs.shown[0].text.contains(u'@'));
}

// A procedure without a trap of its own: its failure belongs to the caller's step.
void calledProcedure(std::vector<int>& trail)
{
    // The failure leaves this function, so the caller's step reports it under the caller's number.
    trail.push_back(1);
    throw StepFailure(QStringLiteral("inner"));
}

TEST(StepTrap, ContinuesWithTheNextListedStep)
{
    ScriptedDialogs dialogs;
    StepTrap trap(dialogs, formLocation(QStringLiteral("PushButton8_Click")));
    std::vector<int> trail;

    // A failing test runs the step it governs, as if the test had passed.
    if (trap.test(100, [&]() -> bool { throw StepFailure(QStringLiteral("test failed")); }))
        trap.step(102, [&] { trail.push_back(102); });

    // A failing loop advance ends the loop; the step after the loop follows.
    int passes = 0;
    // Trace: advance returns true for i = 0 and i = 1, which gives two passes. At i = 2 it throws,
    // the failure is reported as step 104, and false ends the loop.
    for (int i = 0; trap.advance(104, [&] {
             if (i == 2)
                 throw StepFailure(QStringLiteral("advance failed"));
             return i < 5;
         });
         ++i)
        ++passes;
    // calledProcedure pushes 1 and throws, so the rest of this body is skipped, -1 is never
    // recorded, and the failure is reported as step 106.
    trap.step(106, [&] { calledProcedure(trail); trail.push_back(-1); });
    trap.step(108, [&] { trail.push_back(108); });

    EXPECT_EQ(passes, 2);
    // 102 comes from the step that the failing test still let run, 1 from calledProcedure, and 108
    // from the last step. The loop adds nothing to the trail.
    EXPECT_EQ(trail, (std::vector<int>{102, 1, 108}));
    // Three boxes, for the failing test (100), the failing advance (104) and the called procedure
    // (106). Steps 102 and 108 succeeded and show nothing.
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_TRUE(dialogs.shown[0].text.startsWith(QStringLiteral("test failed\r\n")));
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("PushButton8_Click at line 100\r\r")));
    EXPECT_TRUE(dialogs.shown[1].text.contains(QStringLiteral("at line 104\r\r")));
    EXPECT_TRUE(dialogs.shown[2].text.startsWith(QStringLiteral("inner\r\n")));
    EXPECT_TRUE(dialogs.shown[2].text.contains(QStringLiteral("at line 106\r\r")));
    EXPECT_EQ(trap.failures(), 3);
}

}  // namespace
}  // namespace tallyweave::app
