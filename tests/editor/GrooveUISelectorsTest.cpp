#include "editor/EditorFixture.h"

using namespace swingloom::test;

namespace
{
    BrowserTriggerComboBox& selector (GrooveUI& panel, const char* name)
    {
        return *findChild<BrowserTriggerComboBox> (panel, name);
    }
}

TEST (BrowserTriggerComboBox, AClickAsksForTheBrowserAndNeverOpensTheList)
{
    BrowserTriggerComboBox box ("Box");
    box.addItem ("One", 1);
    box.setBounds (0, 0, 110, 22);
    int requests = 0;
    box.onBrowseRequested = [&] { ++requests; };

    click (box, { 50.0f, 11.0f }); // JUCE opens the list asynchronously
    pumpMessages (50);
    EXPECT_EQ (requests, 1);
    EXPECT_FALSE (box.isPopupActive());

    box.showPopup(); // and the keys that open a combo box
    EXPECT_EQ (requests, 2);
    EXPECT_FALSE (box.isPopupActive());
}

TEST (BrowserTriggerComboBox, ItemsAreFoundByTheirTextAmongTheItemsOnly)
{
    juce::ComboBox box;
    box.addSectionHeading ("Heading");
    box.addItem ("Straight", 1);
    box.addSeparator();
    box.addItem ("Swing60", 2);

    EXPECT_EQ (findItemIndexByText (box, "Swing60"), 1);
    EXPECT_EQ (findItemIndexByText (box, "Heading"), -1);
    EXPECT_EQ (findItemIndexByText (box, "swing60"), -1);
}

TEST_F (EditorTest, ThePanelNamesAnItemWithoutNotifyingAndLeavesTheCallbacksOn)
{
    auto& grooveA = selector (panel(), "GrooveTemplateSelector");
    grooveA.addItem ("Straight", 1);
    grooveA.addItem ("Swing60", 2);

    auto trace = traceOf ([&] { panel().setSelectedTemplate ("Swing60"); pumpMessages (20); });
    EXPECT_EQ (grooveA.getSelectedId(), 2);
    EXPECT_FALSE (panel().areSelectionCallbacksSuppressed());
    EXPECT_TRUE (trace.contains ("[OK] Template selection set to 'Swing60'"));
    EXPECT_FALSE (trace.contains ("ComboBox changed"));

    trace = traceOf ([&] { panel().setSelectedTemplate (""); });
    EXPECT_TRUE (trace.contains ("[FAIL] Template '' not found in selector"));

    trace = traceOf ([&] { panel().setSelectedGroove2 (""); });
    EXPECT_TRUE (trace.contains ("GrooveUI::setSuppressSelectionCallbacks: SUPPRESSED"));
    EXPECT_FALSE (trace.contains ("[OK]"));
    EXPECT_FALSE (trace.contains ("[FAIL]"));

    const auto tooltip = grooveA.getTooltip();
    panel().selectTemplateInSelector ("Missing");
    EXPECT_EQ (grooveA.getSelectedId(), 2);
    EXPECT_EQ (grooveA.getTooltip(), tooltip);
    panel().selectTemplateInSelector ("Straight");
    EXPECT_EQ (grooveA.getSelectedId(), 1);
    EXPECT_EQ (grooveA.getTooltip(), "Straight");
}

TEST_F (EditorTest, OpeningTheWindowShowsTheStoredGrooveBAndCombinationMethod)
{
    closeEditor();
    processor.setSelectedGroove2 ("Swing60");
    processor.selectedCombinationMethod = 8;
    openEditor();

    // Without the lists filled there is nothing to name Groove B by; the method goes by its id.
    EXPECT_EQ (selector (panel(), "CombinationSelector").getSelectedId(), 0);
    auto& method = selector (panel(), "CombinationSelector");
    method.addItem ("Random Mix", 8);
    auto& grooveB = selector (panel(), "Groove2Selector");
    grooveB.addItem ("None", 1);
    grooveB.addItem ("Swing60", 2);

    panel().restoreSecondaryGrooveState();
    EXPECT_EQ (method.getSelectedId(), 8);
    EXPECT_EQ (grooveB.getSelectedId(), 2);
    EXPECT_FALSE (panel().areSelectionCallbacksSuppressed());
}

TEST_F (EditorTest, ASelectorChangeIsIgnoredWhileCallbacksAreSuppressed)
{
    auto& pattern = selector (panel(), "VelocityPatternSelector");
    pattern.addItem ("None", 1);

    panel().setSuppressSelectionCallbacks (true);
    grid().refreshDisplayCache();
    auto trace = traceOf ([&] { panel().comboBoxChanged (&pattern); });
    EXPECT_TRUE (trace.contains ("ComboBox change ignored - callbacks suppressed during initialization"));
    EXPECT_FALSE (grid().isDisplayCacheDirty());

    panel().setSuppressSelectionCallbacks (false);
    trace = traceOf ([&] { panel().comboBoxChanged (&pattern); });
    EXPECT_FALSE (trace.contains ("ignored"));
    EXPECT_TRUE (grid().isDisplayCacheDirty());
}
