/*
 * Tests the panel's preset selectors and the browser-trigger combo box. The selectors are groove
 * A, groove B, velocity pattern and combination method. A click or showPopup on the
 * browser-trigger box calls onBrowseRequested instead of opening a list. The lists must mirror the
 * processor's items, with ids taken from their positions. Showing the playing groove or refilling
 * the lists must never notify back into the processor. Choices from a selector or the browser must
 * reach the processor, and a velocity pattern must form exactly one undo step. A panel flag
 * suppresses selection callbacks: while it is set, comboBoxChanged logs the change and drops it.
 * Many checks read the panel's trace lines as well as state.
 */
#include "editor/EditorFixture.h"
#include "widgets/CombinationMethods.h"
#include "widgets/Theme.h"

using namespace swingloom::test;

TEST (BrowserTriggerComboBox, AClickAsksForTheBrowserAndNeverOpensTheList)
{
    // The box needs bounds for the click at its centre to land, and the counter records each
    // browse request.
    BrowserTriggerComboBox box ("Box");
    box.addItem ("One", 1);
    box.setBounds (0, 0, 110, 22);
    int requests = 0;
    box.onBrowseRequested = [&] { ++requests; };

    // The list would open asynchronously, so messages are pumped before isPopupActive is checked.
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
    // Headings and separators are not items, so "Swing60" is item index 1 even though it is the
    // fourth entry added. Matching is exact and case-sensitive, so "swing60" is not found.
    juce::ComboBox box;
    box.addSectionHeading ("Heading");
    box.addItem ("Straight", 1);
    box.addSeparator();
    box.addItem ("Swing60", 2);

    EXPECT_EQ (findItemIndexByText (box, "Swing60"), 1);
    EXPECT_EQ (findItemIndexByText (box, "Heading"), -1);
    EXPECT_EQ (findItemIndexByText (box, "swing60"), -1);
}

TEST_F (EditorTest, ThePanelNamesTheGrooveThatPlaysWithoutNotifyingAndLeavesTheCallbacksOn)
{
    auto& grooveA = selector ("GrooveTemplateSelector");

    // The start-up groove is no library item: it is named all the same.
    panel().selectTemplateInSelector ("Straight");
    panel().showCurrentTemplate();
    EXPECT_EQ (grooveA.getText(), "Default");
    EXPECT_EQ (grooveA.getSelectedId(), 0);

    ASSERT_TRUE (processor.loadTemplate ("Swing60"));
    pumpMessages (20);
    panel().selectTemplateInSelector ("Straight");
    // The trace covers showCurrentTemplate and the messages it queues. It must contain the success
    // line and no change notification or template request, so displaying a groove never loops back
    // into the processor.
    auto trace = traceOf ([&] { panel().showCurrentTemplate(); pumpMessages (20); });
    EXPECT_EQ (grooveA.getText(), "Swing60");
    EXPECT_EQ (grooveA.getTooltip(), "Swing60");
    EXPECT_EQ (processor.getCurrentTemplateName(), "Swing60");
    EXPECT_FALSE (panel().areSelectionCallbacksSuppressed());
    EXPECT_TRUE (trace.contains ("[OK] Groove A shows 'Swing60'"));
    EXPECT_FALSE (trace.contains ("ComboBox changed"));
    EXPECT_FALSE (trace.contains ("onTemplateChangeRequested"));

    // An empty groove B name goes through the suppression but reports neither success nor failure.
    trace = traceOf ([&] { panel().setSelectedGroove2 (""); });
    EXPECT_TRUE (trace.contains ("GrooveUI::setSuppressSelectionCallbacks: SUPPRESSED"));
    EXPECT_FALSE (trace.contains ("[OK]"));
    EXPECT_FALSE (trace.contains ("[FAIL]"));

    const auto tooltip = grooveA.getTooltip();
    // An unknown name leaves both the text and the tooltip as they were. A known one updates both.
    panel().selectTemplateInSelector ("Missing");
    EXPECT_EQ (grooveA.getText(), "Swing60");
    EXPECT_EQ (grooveA.getTooltip(), tooltip);
    panel().selectTemplateInSelector ("Straight");
    EXPECT_EQ (grooveA.getText(), "Straight");
    EXPECT_EQ (grooveA.getTooltip(), "Straight");
}

TEST_F (EditorTest, OpeningTheWindowShowsTheStoredGrooveBAndCombinationMethod)
{
    closeEditor();
    // Both are set while no editor exists, so the new window must read them. Method 8 is shown as
    // "Random Mix".
    processor.setSelectedGroove2 ("Swing60");
    processor.selectedCombinationMethod = 8;
    openEditor();

    EXPECT_EQ (selector ("Groove2Selector").getText(), "Swing60");
    EXPECT_EQ (selector ("CombinationSelector").getText(), "Random Mix");
    EXPECT_FALSE (panel().areSelectionCallbacksSuppressed());
}

TEST_F (EditorTest, ASelectorChangeIsIgnoredWhileCallbacksAreSuppressed)
{
    auto& pattern = selector ("VelocityPatternSelector");
    pattern.addItem ("None", 1);

    // The display cache is refreshed after suppression is turned on, so it starts clean. A dirty
    // cache afterwards would mean the dropped change still reached the grid.
    panel().setSuppressSelectionCallbacks (true);
    grid().refreshDisplayCache();
    auto trace = traceOf ([&] { panel().comboBoxChanged (&pattern); });
    EXPECT_TRUE (trace.contains ("ComboBox change ignored - callbacks suppressed during initialization"));
    EXPECT_FALSE (grid().isDisplayCacheDirty());

    // With the flag off, the same call passes through and marks the grid's cache dirty.
    panel().setSuppressSelectionCallbacks (false);
    trace = traceOf ([&] { panel().comboBoxChanged (&pattern); });
    EXPECT_FALSE (trace.contains ("ignored"));
    EXPECT_TRUE (grid().isDisplayCacheDirty());
}

//==============================================================================
// The lists

namespace
{
    /** The texts of the box's items in list order (headings are not items). */
    juce::StringArray itemTexts (const juce::ComboBox& box)
    {
        juce::StringArray texts;
        // Only items are counted, so headings and separators never appear in the result.
        for (int index = 0; index < box.getNumItems(); ++index)
            texts.add (box.getItemText (index));
        return texts;
    }

    /** Whether every item's id is its position among the items + 1. */
    bool idsFollowPositions (const juce::ComboBox& box)
    {
        // For example, the third item must have id 3. The first mismatch returns false.
        for (int index = 0; index < box.getNumItems(); ++index)
            if (box.getItemId (index) != index + 1)
                return false;
        return true;
    }
}

TEST_F (EditorTest, TheListsHoldTheProcessorsItemsWithIdsFromTheirPositions)
{
    const auto templates = processor.getAvailableTemplates();
    auto& grooveA = selector ("GrooveTemplateSelector");
    auto& grooveB = selector ("Groove2Selector");
    auto& pattern = selector ("VelocityPatternSelector");

    // Groove A holds exactly the templates, with ids 1 to n. Groove B and the pattern list start
    // with "None" at id 1, so their real entries begin at id 2.
    EXPECT_EQ (grooveA.getNumItems(), templates.size());
    EXPECT_TRUE (idsFollowPositions (grooveA));
    EXPECT_EQ (grooveB.getNumItems(), templates.size() + 1);
    EXPECT_EQ (grooveB.getItemText (0), "None");
    EXPECT_TRUE (idsFollowPositions (grooveB));
    EXPECT_EQ (pattern.getItemText (0), "None");
    EXPECT_TRUE (idsFollowPositions (pattern));

    // The pattern list flattens every category, plus one for "None".
    int patterns = 0;
    for (const auto& category : processor.getCategorizedVelocityPatterns())
        patterns += category.patternNames.size();
    EXPECT_EQ (pattern.getNumItems(), patterns + 1);

    // The method list carries the method numbers as its ids.
    auto& method = selector ("CombinationSelector");
    ASSERT_EQ (method.getNumItems(), 14);
    // Each method's position is found from its text, and the id there must be the method's number
    // rather than its position.
    for (const auto& item : getCombinationMethodItems())
        EXPECT_EQ (method.getItemId (itemTexts (method).indexOf (item.text)), item.method) << item.text;

    // A fresh processor plays its start-up groove, which no list item carries: Groove A names it.
    EXPECT_EQ (grooveA.getText(), "Default");
    // None of the four lists has a selected item in a fresh window.
    EXPECT_EQ (grooveA.getSelectedId(), 0);
    EXPECT_EQ (grooveB.getSelectedId(), 0);
    EXPECT_EQ (pattern.getSelectedId(), 0);
    EXPECT_EQ (method.getSelectedId(), 0);
}

TEST_F (EditorTest, ARefillLoadsNothingAndKeepsWhatTheProcessorHolds)
{
    // Three things the refill must keep: the loaded groove, step 2's velocity edited to 0.25, and
    // groove B.
    ASSERT_TRUE (processor.loadTemplate ("Swing60"));
    processor.editStep (2, 0.25f, 0.1f);
    processor.setSelectedGroove2 ("Swing55");
    pumpMessages (50);

    const auto trace = traceOf ([&]
    {
        // Storing a groove changes the library, so the refill has a new item to add.
        storeGroove (processor, "Fresh", Swingloom::Sixteenths, [] (int) { return 0.5f; }); // a library change
        pumpMessages (100);
        panel().populateTemplateSelector();
        pumpMessages (100);
    });

    // The refill itself must not ask the processor for a template. A request would reload the
    // groove and lose the step edit checked below.
    EXPECT_FALSE (trace.contains ("CALLBACK: Template change requested"));
    EXPECT_TRUE (itemTexts (selector ("GrooveTemplateSelector")).contains ("Fresh"));
    EXPECT_TRUE (itemTexts (selector ("Groove2Selector")).contains ("Fresh"));
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), "Swing60");
    EXPECT_EQ (selector ("Groove2Selector").getText(), "Swing55");
    EXPECT_EQ (processor.getCurrentTemplateName(), "Swing60");
    EXPECT_EQ (processor.getSelectedGroove2(), "Swing55");
    // Step 2 still holds the edited 0.25, so the groove was not reloaded from the library.
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[2], 0.25f);
}

TEST_F (EditorTest, AChoiceInTheBrowserIsShownAndGoesWhereTheSelectorsChoicesGo)
{
    // The first pattern name of the first category is used.
    const auto patternName = processor.getCategorizedVelocityPatterns().getFirst().patternNames[0];

    chooseInBrowser ("GrooveTemplateSelector", "Swing60");
    EXPECT_EQ (processor.getCurrentTemplateName(), "Swing60");
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), "Swing60");
    EXPECT_EQ (selector ("GrooveTemplateSelector").getTooltip(), "Swing60");

    const auto before = PublishedGroove (processor);
    chooseInBrowser ("VelocityPatternSelector", patternName);
    EXPECT_EQ (processor.getSelectedVelocityPattern(), patternName);
    // Applying a pattern must change the published velocities, not only the selector text.
    EXPECT_NE (PublishedGroove (processor).velocities, before.velocities);
    EXPECT_EQ (selector ("VelocityPatternSelector").getText(), patternName);

    chooseInBrowser ("Groove2Selector", "Swing55");
    EXPECT_EQ (processor.getSelectedGroove2(), "Swing55");
    EXPECT_EQ (selector ("Groove2Selector").getText(), "Swing55");

    // Two methods are chosen in turn. Each choice must set both the selector's id and the
    // processor's method number, and the tooltip follows the last one.
    for (const auto& [text, method] : { std::pair<const char*, int> { "Random Mix", 8 }, { "6+2 Pattern", 4 } })
    {
        chooseInBrowser ("CombinationSelector", text);
        EXPECT_EQ (selector ("CombinationSelector").getSelectedId(), method);
        EXPECT_EQ (processor.selectedCombinationMethod.load(), method);
    }
    EXPECT_EQ (selector ("CombinationSelector").getTooltip(), "6+2 Pattern");
}

TEST_F (EditorTest, ASelectorChangedByTheUserAsksTheProcessorForIt)
{
    auto& grooveA = selector ("GrooveTemplateSelector");
    // The selection is set without notification, then the test calls comboBoxChanged itself, as
    // the panel sees a change made by arrow keys.
    const auto pick = [] (juce::ComboBox& box, const juce::String& text)
    {
        box.setSelectedId (box.getItemId (itemTexts (box).indexOf (text)), juce::dontSendNotification);
    };

    // As the arrow keys in a focused selector do: the change notifies the panel.
    pick (grooveA, "Swing55");
    panel().comboBoxChanged (&grooveA);
    EXPECT_EQ (processor.getCurrentTemplateName(), "Swing55");

    auto& grooveB = selector ("Groove2Selector");
    pick (grooveB, "Swing67");
    panel().comboBoxChanged (&grooveB);
    EXPECT_EQ (processor.getSelectedGroove2(), "Swing67");

    auto& method = selector ("CombinationSelector");
    pick (method, "Alternate Bars");
    panel().comboBoxChanged (&method);
    // "Alternate Bars" carries method number 3.
    EXPECT_EQ (processor.selectedCombinationMethod.load(), 3);
}

TEST_F (EditorTest, CombineIsEnabledOnlyWhenBothGroovesAndAMethodAreChosen)
{
    auto& combine = *findChild<juce::TextButton> (panel(), "CombineButton");
    chooseInBrowser ("GrooveTemplateSelector", "Straight");
    chooseInBrowser ("CombinationSelector", "Mix 50/50");
    // "None" for groove B is sent straight to the panel's browser handler. With groove B empty,
    // combine stays disabled even though groove A and a method are chosen.
    panel().handleBrowserSelection (selector ("Groove2Selector"), "None");
    EXPECT_FALSE (combine.isEnabled());

    chooseInBrowser ("Groove2Selector", "Swing60");
    EXPECT_TRUE (combine.isEnabled());
    // Enabled, the button uses electric cyan at alpha 230 (about 90%). Disabled, it uses the dark
    // surface at 153 (60%).
    EXPECT_EQ (combine.findColour (juce::TextButton::buttonColourId),
               ThemeColours::electricCyan.withAlpha ((juce::uint8) 230));

    panel().handleBrowserSelection (selector ("Groove2Selector"), "None");
    EXPECT_FALSE (combine.isEnabled());
    EXPECT_EQ (combine.findColour (juce::TextButton::buttonColourId),
               ThemeColours::surfaceDark.withAlpha ((juce::uint8) 153));
}

TEST_F (EditorTest, ShowingThePanelAgainRestoresTheTemplateAndThePattern)
{
    // The second pattern is used, and groove A is set to "Straight", so only the hide/show cycle
    // can bring back the processor's state.
    const auto patternName = processor.getCategorizedVelocityPatterns().getFirst().patternNames[1];
    ASSERT_TRUE (processor.loadTemplate ("Swing67"));
    processor.applyVelocityPattern (patternName);
    panel().selectTemplateInSelector ("Straight");

    // Hiding and showing the panel makes it restore both selectors from the processor.
    panel().setVisible (false);
    panel().setVisible (true);
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), "Swing67");
    EXPECT_EQ (selector ("VelocityPatternSelector").getText(), patternName);

    // "None" left the pattern: the selector says so, so that choosing the
    // pattern again applies it.
    processor.applyVelocityPattern ("None");
    panel().setVisible (false);
    panel().setVisible (true);
    EXPECT_EQ (selector ("VelocityPatternSelector").getText(), "None");
}

TEST_F (EditorTest, AVelocityPatternIsOneUndoStepAfterTheEditsBeforeIt)
{
    // A groove of its own accents, one step edited, then a pattern: Ctrl+Z brings
    // back the edited velocities, a second Ctrl+Z the groove as loaded, and after an
    // undo the same choice applies the pattern again.
    storeGroove (processor, "Accents", Swingloom::Sixteenths, [] (int step) { return step % 4 == 0 ? 1.0f : 0.45f; });
    const auto patternName = processor.getCategorizedVelocityPatterns().getFirst().patternNames[0];
    // This picks the item by index with synchronous notification, as a pick from the open list
    // does. A failed ASSERT here only leaves the lambda.
    const auto inSelector = [this] (const juce::String& text)
    {
        auto& box = selector ("VelocityPatternSelector");
        const int index = findItemIndexByText (box, text);
        ASSERT_GE (index, 0) << text;
        box.setSelectedItemIndex (index, juce::sendNotificationSync); // as a pick from its list
    };
    const auto inBrowser = [this] (const juce::String& text) { chooseInBrowser ("VelocityPatternSelector", text); };
    struct Case
    {
        const char* what;
        std::function<void (const juce::String&)> choose;
        juce::String pattern;
    };
    const Case cases[] = {
        { "a pattern from the selector", inSelector, patternName },
        { "None from the selector", inSelector, "None" },
        { "a pattern from the browser", inBrowser, patternName },
        { "None from the browser", inBrowser, "None" },
    };

    const juce::KeyPress undoKey ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redoKey ('y', juce::ModifierKeys::commandModifier, 0);
    // Each press must be handled by the panel. Pumping lets the processor publish before the
    // velocities are read.
    const auto press = [&] (const juce::KeyPress& key)
    {
        EXPECT_TRUE (panel().keyPressed (key));
        pumpMessages (20);
        return PublishedGroove (processor).velocities;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case reloads "Accents", so each starts from the same groove and history. Snapshots
        // are taken as loaded and after the step edit.
        ASSERT_TRUE (processor.loadTemplate ("Accents"));
        pumpMessages (20);
        const auto loaded = PublishedGroove (processor).velocities;
        processor.editStep (3, 0.2f, 0.0f);
        const auto edited = PublishedGroove (processor).velocities;

        c.choose (c.pattern);
        pumpMessages (20);
        const auto patterned = PublishedGroove (processor).velocities;
        ASSERT_NE (patterned, edited);
        EXPECT_EQ (selector ("VelocityPatternSelector").getText(), c.pattern);

        // The first undo removes the pattern and gives back the edit. The selector must stop
        // naming the pattern, or choosing it again could be ignored as unchanged.
        EXPECT_EQ (press (undoKey), edited);
        EXPECT_NE (selector ("VelocityPatternSelector").getText(), c.pattern);
        // The second undo removes the step edit. Nothing is left to undo, so loading the groove
        // was not an undo step.
        EXPECT_EQ (press (undoKey), loaded);
        EXPECT_FALSE (processor.canUndo());
        // Two redos replay the edit and then the pattern, which ends the redo history.
        press (redoKey);
        EXPECT_EQ (press (redoKey), patterned);
        EXPECT_FALSE (processor.canRedo());

        // After undoing the pattern once more, choosing the same entry must apply it again and
        // give the same velocities.
        EXPECT_EQ (press (undoKey), edited);
        c.choose (c.pattern);
        pumpMessages (20);
        EXPECT_EQ (PublishedGroove (processor).velocities, patterned);
    }
}

TEST_F (EditorTest, EachPatternTheBrowsersArrowKeysApplyIsOneUndoStep)
{
    storeGroove (processor, "Accents", Swingloom::Sixteenths, [] (int step) { return step % 4 == 0 ? 1.0f : 0.45f; });
    ASSERT_TRUE (processor.loadTemplate ("Accents"));
    processor.editStep (3, 0.2f, 0.0f);
    const auto edited = PublishedGroove (processor).velocities;

    // Opening the popup brings up the browser overlay. Each down arrow in it applies the next
    // pattern at once.
    selector ("VelocityPatternSelector").showPopup();
    auto* overlay = PresetBrowserOverlay::findOn (panel());
    ASSERT_NE (overlay, nullptr);
    std::vector<std::vector<float>> browsed;
    for (int move = 0; move < 2; ++move)
    {
        overlay->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        browsed.push_back (PublishedGroove (processor).velocities);
    }
    // The two browsed patterns must differ from the edit and from each other, or the undo checks
    // below could not tell the steps apart.
    ASSERT_NE (browsed[0], edited);
    ASSERT_NE (browsed[1], browsed[0]);
    // Return on the last one chooses it again: no step of its own.
    overlay->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return PresetBrowserOverlay::findOn (panel()) == nullptr; }, 2000));

    const juce::KeyPress undoKey ('z', juce::ModifierKeys::commandModifier, 0);
    // Two undos step back through the browsed patterns: browsed[1] to browsed[0], then to the
    // edit.
    panel().keyPressed (undoKey);
    EXPECT_EQ (PublishedGroove (processor).velocities, browsed[0]);
    panel().keyPressed (undoKey);
    EXPECT_EQ (PublishedGroove (processor).velocities, edited);
    EXPECT_TRUE (processor.canUndo()); // the edit before the browsing
}
