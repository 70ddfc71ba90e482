// The window's keys and focus in a real window: a key press reaches the
// focused child first and climbs through its parents and their key listeners,
// as a host delivers it, and the focus moves as the X server lets it.
#include "editor/EditorFixture.h"
#include "support/DesktopTestSupport.h"

using namespace swingloom::test;

TEST_F (EditorTest, InAFocusedWindowEachUndoKeyPressUndoesOnce)
{
    // DesktopWindow puts the editor in a real top-level window, so without an X display there is
    // nothing to focus or send keys to, and the test is skipped rather than failed.
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    DesktopWindow window (*editor, { 50, 50, 1200, 700 });
    const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress ctrlY ('y', juce::ModifierKeys::commandModifier, 0);

    // The focus goes from the innermost component to the outermost, so a key press starts at each
    // level in turn. Each round edits step 5 first, so there is always one edit to undo, and the
    // redo at the end leaves the history as it was.
    for (auto* focused : { static_cast<juce::Component*> (&grid()), static_cast<juce::Component*> (&panel()),
                           static_cast<juce::Component*> (editor.get()) })
    {
        // The editor itself may have no name, so it is labelled "the window" in failure messages.
        SCOPED_TRACE (focused->getName().isNotEmpty() ? focused->getName() : juce::String ("the window"));
        ASSERT_TRUE (window.focus (*focused)) << "the X server did not focus the test window";

        processor.editStep (5, 0.3f, 0.0f);
        bool used = false;
        auto trace = traceOf ([&] { used = window.sendKey (ctrlZ); });
        EXPECT_TRUE (used);
        // The two markers come from two different handlers. A sum of 0 means the key was lost, and
        // a sum of 2 means both a child and a parent acted on the same press.
        EXPECT_EQ (countOccurrences (trace, "=== CALLBACK: Undo requested ===")
                       + countOccurrences (trace, "Command+Z detected - performing undo"),
                   1);
        // A redo being available shows that the undo reached the processor, not just the trace.
        EXPECT_TRUE (processor.canRedo());

        trace = traceOf ([&] { used = window.sendKey (ctrlY); });
        EXPECT_TRUE (used);
        EXPECT_EQ (countOccurrences (trace, "=== CALLBACK: Redo requested ===")
                       + countOccurrences (trace, "Command+Y detected - performing redo"),
                   1);
    }
}

TEST_F (EditorTest, WhileTheBrowserIsOpenTabStaysInItAndItsKeysKeepWorking)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    DesktopWindow window (*editor, { 50, 50, 1200, 700 });
    ASSERT_TRUE (window.focus (panel())) << "the X server did not focus the test window";

    selector ("GrooveTemplateSelector").showPopup();
    auto* overlay = PresetBrowserOverlay::findOn (panel());
    ASSERT_NE (overlay, nullptr);
    auto& searchBox = *findChild<juce::TextEditor> (*overlay, "Search");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return searchBox.hasKeyboardFocus (false); }, 3000));

    // Neither direction of Tab may reach the selectors behind the dimmed layer.
    const juce::KeyPress tab (juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    // Two presses each way catch focus that stays put once but then wraps out of the browser on
    // the next press.
    for (const auto& key : { tab, tab, shiftTab, shiftTab, tab })
    {
        window.sendKey (key);
        const auto* focused = juce::Component::getCurrentlyFocusedComponent();
        EXPECT_EQ (focused, &searchBox) << key.getTextDescription() << " moved the focus to "
                                        << (focused != nullptr ? focused->getName() : juce::String ("nothing"));
    }

    // Down highlights the browser's first item and loads it; the browser stays open.
    EXPECT_TRUE (window.sendKey (juce::KeyPress (juce::KeyPress::downKey)));
    // Down highlights row 0 and loads it, so the processor's current template name must equal the
    // text of that row.
    EXPECT_EQ (overlay->getState().getSelectedIndex(), 0);
    EXPECT_EQ (processor.getCurrentTemplateName(), overlay->getState().getItemRows()[0]);
    // The same pointer shows that the browser was neither closed nor rebuilt.
    EXPECT_EQ (PresetBrowserOverlay::findOn (panel()), overlay);

    EXPECT_TRUE (window.sendKey (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return PresetBrowserOverlay::findOn (panel()) == nullptr; }, 2000));
}

TEST_F (EditorTest, WhileTheBrowserIsOpenTheUndoKeysChangeNothingBehindIt)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    DesktopWindow window (*editor, { 50, 50, 1200, 700 });
    ASSERT_TRUE (window.focus (grid())) << "the X server did not focus the test window";
    processor.editStep (5, 0.3f, 0.0f);
    processor.editStep (6, 0.4f, 0.1f);
    // After two edits and one undo, each history holds one entry. Any Ctrl+Z that reached the
    // processor would make canUndo false, and any redo would make canRedo false.
    processor.undo(); // one edit to undo, one to redo
    // Snapshot of the groove that every blocked key press is compared against.
    const PublishedGroove edited (processor);

    selector ("GrooveTemplateSelector").showPopup();
    auto* overlay = PresetBrowserOverlay::findOn (panel());
    ASSERT_NE (overlay, nullptr);
    auto& searchBox = *findChild<juce::TextEditor> (*overlay, "Search");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return searchBox.hasKeyboardFocus (false); }, 3000));

    const juce::KeyPress keys[] = { { 'z', juce::ModifierKeys::commandModifier, 0 },
                                    { 'y', juce::ModifierKeys::commandModifier, 0 },
                                    { 'z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0 } };
    for (const auto& key : keys)
    {
        SCOPED_TRACE (key.getTextDescription());
        window.sendKey (key);
        // Velocities and timings must match the snapshot after every chord, so none of the three
        // may edit the groove behind the browser.
        EXPECT_EQ (PublishedGroove (processor).velocities, edited.velocities);
        EXPECT_EQ (PublishedGroove (processor).timings, edited.timings);
        EXPECT_TRUE (processor.canUndo());
        EXPECT_TRUE (processor.canRedo());
        EXPECT_EQ (PresetBrowserOverlay::findOn (panel()), overlay);
    }

    // Escape still closes the browser, and the keys reach the panel again.
    EXPECT_TRUE (window.sendKey (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return PresetBrowserOverlay::findOn (panel()) == nullptr; }, 2000));
    // Focus returns to the grid so that the next press takes the normal path again.
    ASSERT_TRUE (window.focus (grid()));
    EXPECT_TRUE (window.sendKey (keys[0]));
    // Undoing the single remaining edit empties the undo history, which proves that the keys were
    // held back only while the browser was open.
    EXPECT_FALSE (processor.canUndo());
}

TEST_F (EditorTest, ClosingTheWindowOverAnOpenBrowserClosesItWhileThePanelIsWhole)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    // The host's window, which outlives the editor in it.
    juce::Component hostWindow;
    // The editor sits inside a plain host component, so the desktop window survives closeEditor()
    // just as a host's window does.
    DesktopWindow window (hostWindow, { 50, 50, 1200, 700 });
    hostWindow.addAndMakeVisible (*editor);
    ASSERT_TRUE (window.focus (panel())) << "the X server did not focus the test window";

    selector ("GrooveTemplateSelector").showPopup();
    auto* overlay = PresetBrowserOverlay::findOn (panel());
    ASSERT_NE (overlay, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findChild<juce::TextEditor> (*overlay, "Search")->hasKeyboardFocus (false); },
                                    3000));

    /** Whether the browser's parent was still the whole panel when the browser went. */
    struct Watch final : public juce::ComponentListener
    {
        void componentBeingDeleted (juce::Component& browser) override
        {
            deleted = true;
            // The listener fires from the component's destructor. Once GrooveUI's own destructor
            // has finished, the dynamic_cast on the parent yields null, so true here means the
            // browser went before the panel was torn down.
            parentWasWholePanel = dynamic_cast<GrooveUI*> (browser.getParentComponent()) != nullptr;
        }
        bool deleted = false, parentWasWholePanel = false;
    } watch;
    // watch lives on the stack until the end of the test, and closeEditor() below deletes the
    // overlay while watch is still in scope.
    overlay->addComponentListener (&watch);

    closeEditor();
    EXPECT_TRUE (watch.deleted);
    EXPECT_TRUE (watch.parentWasWholePanel);
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Focus must not be left on a component that has just been deleted; only nothing or the host
    // window is accepted.
    EXPECT_TRUE (focused == nullptr || focused == &hostWindow);
    // Lets any messages posted during the close run while the host window and the processor still
    // exist.
    pumpMessages (50);
}
