// The step grid's timing-division selector: its items, its start-up
// synchronisation with the engine, a choice of division and the reset to
// sixteenth notes.
#include "widgets/GrooveEditor.h"

#include "diagnostics/DeferredTrace.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/Theme.h"
#include "widgets/TimingDivisionItems.h"

namespace
{
    // Selector item id for sixteenth notes, used at start-up and by the reset.
    constexpr int sixteenthsItemId = 3;

    const char* const selectorTooltip =
        "Timing Paradigm - Select timing subdivision for the groove pattern. Changes the number of steps per bar and "
        "affects groove resolution. Standard note values (1/4, 1/8, 1/16) for regular subdivisions, triplets for "
        "3-based timing, quintuplets for 5-based patterns.";
}

// Builds the selector and info label, then shows the division the live groove editor already has.
// Each setSelectedId here sends no notification, so building the controls never runs
// handleTimingParadigmChange or writes a division to the processor.
void GrooveEditor::createTimingControls()
{
    printTrace ("  Creating GrooveEditor timing paradigm controls...\n");

    timingParadigmSelector = std::make_unique<juce::ComboBox> ("TimingParadigm");
    auto& selector = *timingParadigmSelector;
    selector.setEditableText (false);
    selector.setJustificationType (juce::Justification::centredLeft);
    selector.setTextWhenNothingSelected ("1/16 Notes");
    selector.setColour (juce::ComboBox::backgroundColourId, ThemeColours::surface.withAlpha ((juce::uint8) 230));
    selector.setColour (juce::ComboBox::outlineColourId, ThemeColours::textSecondary.withAlpha ((juce::uint8) 38));
    selector.setColour (juce::ComboBox::textColourId, ThemeColours::textPrimary.withAlpha ((juce::uint8) 242));
    selector.setColour (juce::ComboBox::arrowColourId, ThemeColours::textSecondary.withAlpha ((juce::uint8) 230));

    selector.clear (juce::dontSendNotification);
    addTimingDivisionItems (selector);
    selector.setSelectedId (sixteenthsItemId, juce::dontSendNotification);
    printTrace ("  Set timing selector to item ID %d (1/16 Notes)\n", sixteenthsItemId);
    printTrace ("  Selected text: '%s'\n", selector.getText().toRawUTF8());
    // Sixteenths until a live editor is found, so the label has a division to show even without a
    // processor.
    currentTimingDivision = Swingloom::Sixteenths;

    selector.onChange = [this] { handleTimingParadigmChange(); };
    selector.setTooltip (selectorTooltip);
    addAndMakeVisible (selector);

    timingInfoLabel = std::make_unique<juce::Label> ("TimingInfo", "Steps per bar: 16");
    timingInfoLabel->setJustificationType (juce::Justification::centredLeft);
    timingInfoLabel->setColour (juce::Label::textColourId, ThemeColours::textSecondary);
    timingInfoLabel->setColour (juce::Label::backgroundColourId, ThemeColours::surface.withAlpha ((juce::uint8) 204));
    timingInfoLabel->setFont (getThemeFont (10.0f));
    addAndMakeVisible (*timingInfoLabel);

    updateTimingDisplay();

    if (processor != nullptr && processor->getLiveGrooveEditor() != nullptr)
    {
        currentTimingDivision = processor->getLiveGrooveEditor()->getTimingParadigm();
        printTrace ("  Reading current timing paradigm from processor: %s\n",
                    Swingloom::getTimingDivisionName ((Swingloom::TimingDivision) currentTimingDivision));
        selector.setSelectedId (getItemIdForDivision (currentTimingDivision), juce::dontSendNotification);
        updateTimingDisplay();
    }

    printTrace ("  [OK] Timing controls created and synced to processor state (no data overwritten)\n");
}

void GrooveEditor::updateTimingDisplay()
{
    // Returns quietly before createTimingControls has made the label.
    if (timingInfoLabel == nullptr)
        return;

    const auto text = getTimingInfoText (currentTimingDivision);
    timingInfoLabel->setText (text, juce::dontSendNotification);
    printTrace ("Updated timing display: %s\n", text.toRawUTF8());
}

// Runs when the user picks an item. The division is looked up from the item's text, not its id;
// without a selector or processor it returns before the shown division changes.
void GrooveEditor::handleTimingParadigmChange()
{
    if (timingParadigmSelector == nullptr || processor == nullptr)
        return;

    const auto text = timingParadigmSelector->getText();
    printTrace ("Timing dropdown changed: ID=%d, Text='%s'\n", timingParadigmSelector->getSelectedId(),
                text.toRawUTF8());

    const auto division = getDivisionForItemText (text);
    printTrace ("  Mapped to division: %s (enum value %d)\n", Swingloom::getTimingDivisionName (division),
                (int) division);

    // The switch takes the blocks with the old grid, in the same undo step, and
    // announces each as deleted: the block panels let go of them.
    processor->setTimingParadigm (division);

    currentTimingDivision = division;
    updateTimingDisplay();

    // Selected steps are positions on the grid the new division replaces, so they are dropped
    // along with the lasso.
    selectedSteps.clear();
    lassoSelection.deselectAll();
}

// Pulls the live editor's division into the selector and label when it differs from the one shown.
// No notification is sent, so following the processor does not echo a change back to it.
void GrooveEditor::followTimingDivision()
{
    const auto* liveEditor = processor != nullptr ? processor->getLiveGrooveEditor() : nullptr;
    if (liveEditor == nullptr || timingParadigmSelector == nullptr
        || liveEditor->getTimingParadigm() == currentTimingDivision)
        return;

    currentTimingDivision = liveEditor->getTimingParadigm();
    timingParadigmSelector->setSelectedId (getItemIdForDivision (currentTimingDivision), juce::dontSendNotification);
    updateTimingDisplay();
}

void GrooveEditor::resetTimingParadigmToSixteenths()
{
    printTrace ("GrooveEditor::resetTimingParadigmToSixteenths - Resetting to 1/16 notes\n");
    if (timingParadigmSelector == nullptr)
    {
        printTrace ("  WARNING: timingParadigmSelector is null\n");
        return;
    }

    // The asynchronous notification runs onChange later on the message thread, so the processor
    // switch and label update happen through handleTimingParadigmChange, not here.
    timingParadigmSelector->setSelectedId (sixteenthsItemId, juce::sendNotificationAsync);
    printTrace ("  Timing paradigm selector reset to ID 3 (1/16 Notes)\n");
}
