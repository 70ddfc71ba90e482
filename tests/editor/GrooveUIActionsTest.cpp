/*
 * Tests the groove panel's actions through the editor fixture: combining two grooves, clearing,
 * replacing the groove by several routes, humanising with Infectify, and the window-scale menu.
 * Each test sets state through the panel's own handlers and the processor. It then pumps the
 * message loop so that queued updates arrive, and checks the processor, the selectors, the grid
 * and the microtiming panel. Several checks search the debug trace captured by traceOf, so they
 * depend on the exact wording of the panel's trace lines.
 */
#include "editor/EditorFixture.h"
#include "support/DrumLoopFixture.h"

using namespace swingloom::test;

namespace
{
    /** The texts of the menu's ticked items. */
    juce::StringArray tickedItems (const juce::PopupMenu& menu)
    {
        juce::StringArray ticked;
        // The iterator is built without recursion, so only top-level items are visited. The result
        // keeps the menu's order, so comparing it with a one-item StringArray also proves that
        // exactly one item is ticked.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().isTicked)
                ticked.add (it.getItem().text);
        return ticked;
    }
}

//==============================================================================
// Combine

TEST_F (EditorTest, CombiningShowsTheCombinedGrooveAndEmptiesBothBlockPanels)
{
    // These three choices give valid grooves A and B and a method, which the Combine button needs
    // to be enabled. The block over steps 4 and 5 gives combining something it must clear.
    chooseInBrowser ("GrooveTemplateSelector", "Straight");
    chooseInBrowser ("Groove2Selector", "Swing60");
    chooseInBrowser ("CombinationSelector", "Mix 50/50");
    selectSteps ({ 4, 5 });
    panel().createGroupedBlockFromSelection();
    // The block reaches the microtiming panel through the message loop, so the test waits up to
    // 2000 ms for it instead of checking at once.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));

    auto& combine = *findChild<juce::TextButton> (panel(), "CombineButton");
    ASSERT_TRUE (combine.isEnabled());
    // The click goes through buttonClicked, as a real click does, and the 50 ms pump lets the
    // selector and panel updates land inside the trace.
    const auto trace = traceOf ([&] { panel().buttonClicked (&combine); pumpMessages (50); });

    const auto combined = processor.getCurrentTemplateName();
    // Only the prefix is checked: the part after the underscore is not fixed by the test.
    EXPECT_TRUE (combined.startsWith ("Straight+Swing60_")) << combined;
    // The "Mix 50/50" choice is expected to reach the processor as method index 1.
    EXPECT_TRUE (trace.contains ("  Method Index: 1"));
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), combined);
    // Combining replaces groove A but leaves the groove B choice in place.
    EXPECT_EQ (selector ("Groove2Selector").getText(), "Swing60");
    EXPECT_FALSE (microtiming().hasActiveBlock());
    // An active block id of zero or less means the grid's block panel shows no block.
    EXPECT_LE (grid().getGroupedBlockPanel()->getActiveBlockId(), 0);
}

TEST_F (EditorTest, CombiningWithoutASecondGrooveCombinesNothing)
{
    chooseInBrowser ("GrooveTemplateSelector", "Straight");
    chooseInBrowser ("CombinationSelector", "Random Mix");
    // Groove B is set to "None" through the browser handler, and the combination is then run
    // directly, so the Combine button's enabled state plays no part here.
    panel().handleBrowserSelection (selector ("Groove2Selector"), "None");
    const auto libraryBefore = processor.getAvailableTemplates();

    const auto trace = traceOf ([&] { panel().performGrooveCombination(); });
    // The panel must reject the request before it calls the processor, leaving both the current
    // groove and the library unchanged.
    EXPECT_TRUE (trace.contains ("ERROR: No valid Groove B selected (got: 'None')"));
    EXPECT_FALSE (trace.contains ("Calling processor->combineGrooves()"));
    EXPECT_EQ (processor.getCurrentTemplateName(), "Straight");
    EXPECT_EQ (processor.getAvailableTemplates(), libraryBefore);
}

//==============================================================================
// Clear

TEST_F (EditorTest, ClearReloadsStraightEvenWhenItIsShownAndResetsEveryControl)
{
    // Straight is already loaded and shown, so the name alone cannot reveal a reload. The swing
    // and step edits below make the groove differ from Straight, so equal data after Clear proves
    // that Straight was reloaded.
    ASSERT_TRUE (processor.loadTemplate ("Straight"));
    const auto straight = PublishedGroove (processor);
    chooseInBrowser ("Groove2Selector", "Swing60");
    chooseInBrowser ("CombinationSelector", "Alternate Bars");
    knob ("SwingKnob").setValue (0.5f, true);
    processor.editStep (3, 0.2f, 0.15f);
    ASSERT_EQ (selector ("GrooveTemplateSelector").getText(), "Straight");

    panel().handleClearGroove();
    pumpMessages (50);

    const auto cleared = PublishedGroove (processor);
    EXPECT_EQ (cleared.velocities, straight.velocities);
    EXPECT_EQ (cleared.timings, straight.timings);
    EXPECT_FLOAT_EQ (processor.getSwingAmount(), 0.0f);
    // A selected id of 0 means that the combo box shows no chosen item.
    for (const char* name : { "Groove2Selector", "VelocityPatternSelector", "CombinationSelector" })
        EXPECT_EQ (selector (name).getSelectedId(), 0) << name;
    EXPECT_FALSE (findChild<juce::TextButton> (panel(), "CombineButton")->isEnabled());

    // The processor keeps what was chosen for the next combination.
    EXPECT_EQ (processor.getSelectedGroove2(), "Swing60");
    // The test expects the "Alternate Bars" choice to be stored as method index 3.
    EXPECT_EQ (processor.selectedCombinationMethod.load(), 3);
}

//==============================================================================
// The undo history

TEST_F (EditorTest, NoUndoOrRedoKeyBringsAReplacedGroovesEditsIntoTheNextGroove)
{
    // A triplet groove in the library, an audio loop and a MIDI file to drop.
    storeGroove (processor, "Triplets", Swingloom::EighthTriplets, [] (int step) { return 0.3f + 0.005f * (float) step; });
    // The stored triplet groove's velocities rise from 0.3 by 0.005 per step. Repopulating the
    // selector lists it, so the browser can choose it.
    panel().populateTemplateSelector();
    const auto loop = scratch.temp().getChildFile ("Loop.wav");
    writeAudioFile (DrumLoop::groove (0.1f).render (48000.0), 48000.0, loop);
    const auto clave = scratch.temp().getChildFile ("Clave.mid");
    writeMidiLoop (clave);

    // Each case names one way to replace the current groove and performs it.
    struct Case
    {
        const char* what;
        std::function<void()> replace;
    };
    const Case cases[] = {
        { "Groove A from the browser", [&] { chooseInBrowser ("GrooveTemplateSelector", "Straight"); } },
        { "a triplet groove from the browser", [&] { chooseInBrowser ("GrooveTemplateSelector", "Triplets"); } },
        { "Clear", [&] { panel().handleClearGroove(); } },
        { "Clear on the triplet grid", [&] {
              chooseInBrowser ("GrooveTemplateSelector", "Triplets");
              processor.editStep (2, 0.2f, 0.0f);
              panel().handleClearGroove(); } },
        { "Combine", [&] {
              chooseInBrowser ("Groove2Selector", "Triplets");
              chooseInBrowser ("CombinationSelector", "Mix 50/50");
              panel().performGrooveCombination(); } },
        { "a dropped audio loop", [&] { panel().handleDroppedFile (loop); } },
        { "a dropped MIDI file", [&] { panel().handleDroppedFile (clave); } },
    };

    // commandModifier is Cmd on macOS and Ctrl elsewhere, so these are the platform's undo and
    // redo keys.
    const juce::KeyPress undoKey ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redoKey ('y', juce::ModifierKeys::commandModifier, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Swing67 edited: a block over steps 4-7, 32 active steps, a step edit and
        // an undone one, so that both keys have something to do.
        chooseInBrowser ("GrooveTemplateSelector", "Swing67");
        ASSERT_EQ (processor.getCurrentTemplateName(), "Swing67");
        // Each case starts from the same edited Swing67 state. It has one step edit left to undo
        // and one undone edit to redo.
        processor.setActiveSteps (32);
        selectSteps ({ 4, 5, 6, 7 });
        panel().createGroupedBlockFromSelection();
        processor.editStep (9, 0.2f, 0.1f);
        processor.editStep (10, 1.0f, -0.2f);
        processor.undo();
        pumpMessages (30);
        ASSERT_TRUE (processor.canUndo() && processor.canRedo());

        // Whatever route replaces the groove must leave both the undo and the redo history empty.
        c.replace();
        pumpMessages (50);
        const PublishedGroove replaced (processor);
        const auto name = processor.getCurrentTemplateName();
        const auto shown = selector ("GrooveTemplateSelector").getText();
        const auto blocks = processor.getGroupedBlocks().size();
        const int activeSteps = processor.getActiveSteps(), division = processor.getTimingParadigm();

        EXPECT_FALSE (processor.canUndo());
        EXPECT_FALSE (processor.canRedo());
        // The snapshot was taken right after the replacement. Pressing both keys must leave the
        // groove, its name, the shown text, the block count, the active steps and the timing
        // paradigm exactly as they were.
        panel().keyPressed (undoKey);
        panel().keyPressed (redoKey);
        pumpMessages (50);
        const PublishedGroove after (processor);
        EXPECT_EQ (after.stepsPerBar, replaced.stepsPerBar);
        EXPECT_EQ (after.velocities, replaced.velocities);
        EXPECT_EQ (after.timings, replaced.timings);
        EXPECT_EQ (processor.getCurrentTemplateName(), name);
        EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), shown);
        EXPECT_EQ (processor.getGroupedBlocks().size(), blocks);
        EXPECT_EQ (processor.getActiveSteps(), activeSteps);
        EXPECT_EQ (processor.getTimingParadigm(), division);
    }
}

//==============================================================================
// Infectify

TEST_F (EditorTest, InfectifyHumanisesTheGrooveAsOneUndoableEdit)
{
    // Infectify must change the timings, and a single undo must restore them exactly, so the whole
    // humanisation is one history entry.
    ASSERT_TRUE (processor.loadTemplate ("Straight"));
    const auto before = PublishedGroove (processor);

    panel().handleInfectifyButtonClicked();
    const auto after = PublishedGroove (processor);
    EXPECT_NE (after.timings, before.timings);
    ASSERT_TRUE (processor.canUndo());

    processor.undo();
    EXPECT_EQ (PublishedGroove (processor).timings, before.timings);
}

//==============================================================================
// Window scale

TEST_F (EditorTest, TheScaleMenuTicksTheStoredScaleAndItsChoiceResizesTheWindow)
{
    // Each stored scale must tick exactly its listed label, in this order: 1.0 ticks "100%", 0.8
    // ticks "75%" and 0.65 ticks "50%".
    for (const auto& [scale, ticked] : { std::pair<float, const char*> { 1.0f, "100%" }, { 0.8f, "75%" }, { 0.65f, "50%" } })
    {
        processor.pluginScale = scale;
        EXPECT_EQ (tickedItems (panel().createScaleMenu()), juce::StringArray (ticked)) << scale;
    }

    processor.pluginScale = 1.0f;
    // Result 2 is expected to choose 75 %. The window becomes 900 x 525, which is the 1200 x 700
    // native size times 0.75, and the button shows the new label.
    panel().handleScaleMenuResult (2);
    EXPECT_FLOAT_EQ (processor.pluginScale.load(), 0.75f);
    EXPECT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 900, 525));
    EXPECT_EQ (panel().getScaleButton()->getButtonText(), "75%");

    // Dismissing the menu changes nothing.
    panel().handleScaleMenuResult (0);
    // A dismissed popup menu reports result 0, which must leave the scale and the button label as
    // they were.
    EXPECT_FLOAT_EQ (processor.pluginScale.load(), 0.75f);
    EXPECT_EQ (panel().getScaleButton()->getButtonText(), "75%");
}
