#include "app/error_box.h"

#include <gtest/gtest.h>

#include "tests/scripted_dialogs.h"

namespace tallyweave::app {
namespace {

using testing::ScriptedDialogs;

TEST(ErrorBox, ShowsDescriptionLocationStepAndRequest)
{
    ScriptedDialogs dialogs;
    showApplicationError(dialogs, formLocation(QStringLiteral("PushButton7_Click")), 162,
                         QStringLiteral("File not found"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const auto& box = dialogs.shown[0];
    EXPECT_EQ(box.text, QStringLiteral("File not found\r\nin TallyweaveProj2021/08/31.Form1.PushButton7_Click at line 162"
                                       "\r\rPlease email screenshot of this message to support@tallyweave.example"));
    EXPECT_EQ(box.title, QStringLiteral("Application Error"));
    EXPECT_EQ(box.icon, MessageIcon::Warning);
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(folderWalkLocation(), QStringLiteral("in Corvane2021/08/31.AddFolder.GetSubDirectories2016 "));
}

// A procedure without a trap of its own: its failure belongs to the caller's step.
void calledProcedure(std::vector<int>& trail)
{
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
    for (int i = 0; trap.advance(104, [&] {
             if (i == 2)
                 throw StepFailure(QStringLiteral("advance failed"));
             return i < 5;
         });
         ++i)
        ++passes;
    trap.step(106, [&] { calledProcedure(trail); trail.push_back(-1); });
    trap.step(108, [&] { trail.push_back(108); });

    EXPECT_EQ(passes, 2);
    EXPECT_EQ(trail, (std::vector<int>{102, 1, 108}));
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
