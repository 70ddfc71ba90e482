#include "editor/EditorFixture.h"

using namespace swingloom::test;

namespace
{
    /** The texts of the menu's ticked items. */
    juce::StringArray tickedItems (const juce::PopupMenu& menu)
    {
        juce::StringArray ticked;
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
    chooseInBrowser ("GrooveTemplateSelector", "Straight");
    chooseInBrowser ("Groove2Selector", "Swing60");
    chooseInBrowser ("CombinationSelector", "Mix 50/50");
    selectSteps ({ 4, 5 });
    panel().createGroupedBlockFromSelection();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));

    auto& combine = *findChild<juce::TextButton> (panel(), "CombineButton");
    ASSERT_TRUE (combine.isEnabled());
    const auto trace = traceOf ([&] { panel().buttonClicked (&combine); pumpMessages (50); });

    const auto combined = processor.getCurrentTemplateName();
    EXPECT_TRUE (combined.startsWith ("Straight+Swing60_")) << combined;
    EXPECT_TRUE (trace.contains ("  Method Index: 1"));
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), combined);
    EXPECT_EQ (selector ("Groove2Selector").getText(), "Swing60");
    EXPECT_FALSE (microtiming().hasActiveBlock());
    EXPECT_LE (grid().getGroupedBlockPanel()->getActiveBlockId(), 0);
}

TEST_F (EditorTest, CombiningWithoutASecondGrooveCombinesNothing)
{
    chooseInBrowser ("GrooveTemplateSelector", "Straight");
    chooseInBrowser ("CombinationSelector", "Random Mix");
    panel().handleBrowserSelection (selector ("Groove2Selector"), "None");
    const auto libraryBefore = processor.getAvailableTemplates();

    const auto trace = traceOf ([&] { panel().performGrooveCombination(); });
    EXPECT_TRUE (trace.contains ("ERROR: No valid Groove B selected (got: 'None')"));
    EXPECT_FALSE (trace.contains ("Calling processor->combineGrooves()"));
    EXPECT_EQ (processor.getCurrentTemplateName(), "Straight");
    EXPECT_EQ (processor.getAvailableTemplates(), libraryBefore);
}

//==============================================================================
// Clear

TEST_F (EditorTest, ClearReloadsStraightEvenWhenItIsShownAndResetsEveryControl)
{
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
    for (const char* name : { "Groove2Selector", "VelocityPatternSelector", "CombinationSelector" })
        EXPECT_EQ (selector (name).getSelectedId(), 0) << name;
    EXPECT_FALSE (findChild<juce::TextButton> (panel(), "CombineButton")->isEnabled());

    // The processor keeps what was chosen for the next combination.
    EXPECT_EQ (processor.getSelectedGroove2(), "Swing60");
    EXPECT_EQ (processor.selectedCombinationMethod.load(), 3);
}

//==============================================================================
// Infectify

TEST_F (EditorTest, InfectifyHumanisesTheGrooveAsOneUndoableEdit)
{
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
    for (const auto& [scale, ticked] : { std::pair<float, const char*> { 1.0f, "100%" }, { 0.8f, "75%" }, { 0.65f, "50%" } })
    {
        processor.pluginScale = scale;
        EXPECT_EQ (tickedItems (panel().createScaleMenu()), juce::StringArray (ticked)) << scale;
    }

    processor.pluginScale = 1.0f;
    panel().handleScaleMenuResult (2);
    EXPECT_FLOAT_EQ (processor.pluginScale.load(), 0.75f);
    EXPECT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 900, 525));
    EXPECT_EQ (panel().getScaleButton()->getButtonText(), "75%");

    // Dismissing the menu changes nothing.
    panel().handleScaleMenuResult (0);
    EXPECT_FLOAT_EQ (processor.pluginScale.load(), 0.75f);
    EXPECT_EQ (panel().getScaleButton()->getButtonText(), "75%");
}
