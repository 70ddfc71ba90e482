#include "editor/GrooveUI.h"

#include "diagnostics/DeferredTrace.h"
#include "diagnostics/CrashGuardScope.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/GrooveEditor.h"

// The four selectors of the header. The panel's own selections name an item
// without notification and with its selection callbacks suppressed, so that
// showing the processor's state never asks the processor for anything.

namespace
{
    const char* suppressionName (bool suppressed) { return suppressed ? "SUPPRESSED" : "ENABLED"; }

    /** Selects the first item of that text by its position + 1, without notification; whether one was found. */
    bool selectItemByText (juce::ComboBox& box, const juce::String& text)
    {
        const int index = findItemIndexByText (box, text);
        if (index < 0)
            return false;
        box.setSelectedId (index + 1, juce::dontSendNotification);
        return true;
    }
}

//==============================================================================
void GrooveUI::comboBoxChanged (juce::ComboBox* box)
{
    CrashGuardScope guard;
    printTrace ("ComboBox changed: %s, selectedText: '%s'\n", box->getName().toRawUTF8(),
                box->getText().toRawUTF8());
    if (suppressSelectionCallbacks)
    {
        printTrace ("ComboBox change ignored - callbacks suppressed during initialization\n");
        return;
    }

    markStepGridDirty();
}

void GrooveUI::setSuppressSelectionCallbacks (bool suppress)
{
    suppressSelectionCallbacks = suppress;
    printTrace ("GrooveUI::setSuppressSelectionCallbacks: %s\n", suppressionName (suppress));
}

bool GrooveUI::selectWithCallbacksSuppressed (juce::ComboBox& box, const juce::String& name)
{
    setSuppressSelectionCallbacks (true);
    const bool found = selectItemByText (box, name);
    setSuppressSelectionCallbacks (false);
    return found;
}

void GrooveUI::setSelectedTemplate (const juce::String& name)
{
    CrashGuardScope guard;
    if (grooveTemplateSelector == nullptr)
        return;

    printTrace ("GrooveUI::setSelectedTemplate: Setting to '%s'\n", name.toRawUTF8());
    const bool found = selectWithCallbacksSuppressed (*grooveTemplateSelector, name);

    if (found)
        printTrace ("[OK] Template selection set to '%s'\n", name.toRawUTF8());
    else
        printTrace ("[FAIL] Template '%s' not found in selector\n", name.toRawUTF8());
}

void GrooveUI::setSelectedGroove2 (const juce::String& name)
{
    CrashGuardScope guard;
    if (groove2Selector == nullptr)
        return;

    printTrace ("GrooveUI::setSelectedGroove2: Setting to '%s'\n", name.toRawUTF8());
    const bool found = selectWithCallbacksSuppressed (*groove2Selector, name);

    if (found)
        printTrace ("[OK] Groove2 selection set to '%s'\n", name.toRawUTF8());
    else if (name.isNotEmpty())
        printTrace ("[FAIL] Groove2 '%s' not found in selector\n", name.toRawUTF8());
}

void GrooveUI::setSelectedCombinationMethod (int itemId)
{
    CrashGuardScope guard;
    if (combinationSelector == nullptr)
        return;

    printTrace ("GrooveUI::setSelectedCombinationMethod: Setting to ID %d\n", itemId);
    setSuppressSelectionCallbacks (true);
    if (itemId > 0)
    {
        combinationSelector->setSelectedId (itemId, juce::dontSendNotification);
        printTrace ("[OK] Combination method set to ID %d\n", itemId);
    }
    setSuppressSelectionCallbacks (false);
}

void GrooveUI::selectTemplateInSelector (const juce::String& name)
{
    CrashGuardScope guard;
    if (grooveTemplateSelector == nullptr || name.isEmpty())
        return;

    if (selectItemByText (*grooveTemplateSelector, name))
    {
        grooveTemplateSelector->setTooltip (name);
        printTrace ("GrooveUI: Auto-selected template '%s' in combobox\n", name.toRawUTF8());
    }
    else
    {
        printTrace ("GrooveUI: Template '%s' not found in combobox\n", name.toRawUTF8());
    }
}

void GrooveUI::restoreSecondaryGrooveState()
{
    CrashGuardScope guard;
    if (processorRef == nullptr)
        return;

    printTrace ("GrooveUI::restoreSecondaryGrooveState: Restoring from processor\n");
    if (processorRef->getSelectedGroove2().isNotEmpty())
        setSelectedGroove2 (processorRef->getSelectedGroove2());
    if (processorRef->selectedCombinationMethod > 0)
        setSelectedCombinationMethod (processorRef->selectedCombinationMethod);
}
