// The undo keys in a real window: a key press reaches the focused child first
// and climbs through its parents and their key listeners, as a host delivers it.
#include "editor/EditorFixture.h"
#include "support/DesktopTestSupport.h"

using namespace swingloom::test;

TEST_F (EditorTest, InAFocusedWindowEachUndoKeyPressUndoesOnce)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    DesktopWindow window (*editor, { 50, 50, 1200, 700 });
    const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress ctrlY ('y', juce::ModifierKeys::commandModifier, 0);

    for (auto* focused : { static_cast<juce::Component*> (&grid()), static_cast<juce::Component*> (&panel()),
                           static_cast<juce::Component*> (editor.get()) })
    {
        SCOPED_TRACE (focused->getName().isNotEmpty() ? focused->getName() : juce::String ("the window"));
        ASSERT_TRUE (window.focus (*focused)) << "the X server did not focus the test window";

        processor.editStep (5, 0.3f, 0.0f);
        bool used = false;
        auto trace = traceOf ([&] { used = window.sendKey (ctrlZ); });
        EXPECT_TRUE (used);
        EXPECT_EQ (countOccurrences (trace, "=== CALLBACK: Undo requested ===")
                       + countOccurrences (trace, "Command+Z detected - performing undo"),
                   1);
        EXPECT_TRUE (processor.canRedo());

        trace = traceOf ([&] { used = window.sendKey (ctrlY); });
        EXPECT_TRUE (used);
        EXPECT_EQ (countOccurrences (trace, "=== CALLBACK: Redo requested ===")
                       + countOccurrences (trace, "Command+Y detected - performing redo"),
                   1);
    }
}
