// The step grid in a real window: it takes the keyboard focus, and its keys
// arrive there as a key press in the window delivers them.
#include "support/DesktopTestSupport.h"
#include "widgets/GrooveEditorFixture.h"

using namespace swingloom::test;

using GrooveEditorDesktopTest = GrooveEditorTest;

TEST_F (GrooveEditorDesktopTest, InAWindowTheFocusedGridGroupsWithGAndKeepsTheArrows)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    loadGroove ([] (int) { return 0.8f; });
    EXPECT_TRUE (grid->getWantsKeyboardFocus());
    EXPECT_TRUE (grid->getMouseClickGrabsKeyboardFocus());

    DesktopWindow window (*grid, { 100, 100, 800, 400 });
    ASSERT_TRUE (window.focus (*grid)) << "the X server did not focus the test window";

    clickStep (3);
    clickStep (4, MouseOptions::withShift());
    EXPECT_TRUE (window.sendKey (textKey ('g')));
    EXPECT_EQ (panel.groupRequests, 1);
    EXPECT_TRUE (pumpMessagesUntil ([this] { return processor.getGroupedBlocks().size() == 1; }, 1000));

    EXPECT_TRUE (window.sendKey (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_TRUE (grid->hasKeyboardFocus (false));
}
