#include "editor/GrooveUI.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "library/GroovePresetFormat.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/Theme.h"

// The save dialog and the warnings the panel shows. Both are alert windows the
// panel owns, entered modally without deleting themselves: the panel closes
// them when they are answered, or when it goes, and an answer that arrives
// after that does nothing. An answer is matched to its window by a safe
// pointer, not by address: a window opened right after another was closed may
// reuse the freed address while the closed one's answer is still on its way.

namespace
{
    void applyThemeColours (juce::AlertWindow& window)
    {
        window.setColour (juce::AlertWindow::backgroundColourId, ThemeColours::surface);
        window.setColour (juce::AlertWindow::textColourId, ThemeColours::textPrimary);
        window.setColour (juce::AlertWindow::outlineColourId, ThemeColours::electricCyan);
    }

    /** Closes the window the pointer owns, if any; a modal callback still due finds it gone. */
    void closeOwnedWindow (std::unique_ptr<juce::AlertWindow>& window)
    {
        if (auto closing = std::move (window); closing != nullptr && closing->isCurrentlyModal (false))
            closing->exitModalState (0);
    }

    /** Whether the answering window is the one the panel still holds: false
        once the answering window is gone, whatever now lives at its address. */
    bool isStillOpen (const std::unique_ptr<juce::AlertWindow>& held,
                      const juce::Component::SafePointer<juce::AlertWindow>& answering)
    {
        return answering != nullptr && held.get() == answering.getComponent();
    }
}

juce::String makeDefaultGrooveName (const juce::Time& time)
{
    return "My_Groove_" + time.formatted ("%Y%m%d_%H%M%S");
}

//==============================================================================
void GrooveUI::openSaveDialog()
{
    printTrace ("Save groove button clicked\n");
    if (saveDialog != nullptr)
    {
        saveDialog->toFront (true);
        return;
    }

    printTrace ("Showing save groove dialog with category selector\n");
    saveDialog = std::make_unique<juce::AlertWindow> ("Save Groove", "Enter a name and select a category:",
                                                      juce::MessageBoxIconType::NoIcon, this);
    saveDialog->addTextEditor ("grooveName", makeDefaultGrooveName (juce::Time::getCurrentTime()), "Groove Name:");
    saveDialog->addComboBox ("category", { "Factory Presets", "Custom" }, "Category:"); // ids 1 and 2, the first selected
    saveDialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    applyThemeColours (*saveDialog);

    saveDialog->enterModalState (true,
                                 juce::ModalCallbackFunction::create (
                                     [safeThis = SafePointer<GrooveUI> (this),
                                      dialog = SafePointer<juce::AlertWindow> (saveDialog.get())] (int result)
                                     {
                                         // Only the answer of the dialog still open counts.
                                         if (safeThis != nullptr && isStillOpen (safeThis->saveDialog, dialog))
                                             safeThis->handleSaveDialogResult (result);
                                     }),
                                 false);
    printTrace ("Save groove dialog launched\n");
}

void GrooveUI::handleSaveDialogResult (int result)
{
    CrashGuardScope guard;
    if (saveDialog == nullptr)
        return;

    juce::String name, category ("Factory Presets");
    if (auto* field = saveDialog->getTextEditor ("grooveName"))
        name = field->getText().trim();
    if (auto* box = saveDialog->getComboBoxComponent ("category"))
        category = box->getText();
    closeOwnedWindow (saveDialog);

    if (result != 1)
    {
        printTrace ("Save groove cancelled\n");
        return;
    }

    if (name.isEmpty())
        name = makeDefaultGrooveName (juce::Time::getCurrentTime());
    printTrace ("Saving groove: '%s' to '%s' category\n", name.toRawUTF8(), category.toRawUTF8());
    saveGrooveToLibrary (name, category);
}

void GrooveUI::saveGrooveToLibrary (const juce::String& name, const juce::String& category)
{
    if (processorRef == nullptr)
    {
        printTrace ("ERROR: Missing dependencies for saving groove\n");
        return;
    }

    try
    {
        printTrace ("Saving groove: '%s' in category '%s'\n", name.toRawUTF8(), category.toRawUTF8());

        const auto* liveEditor = processorRef->getLiveGrooveEditor();
        const auto* playing = liveEditor != nullptr ? processorRef->getCurrentGroove() : nullptr;
        if (playing == nullptr)
        {
            printTrace ("ERROR: No current groove to save\n");
            return;
        }

        const auto copy = playing->clone();
        if (copy == nullptr)
        {
            printTrace ("ERROR: Failed to clone current groove\n");
            return;
        }
        copy->setName (name);
        copy->setCategory (category);
        copy->setDescription ("User-created groove saved from Swingloom");

        processorRef->saveCustomGroove (name, category, *copy);

        // The saved groove becomes the current one, as the user now sees it in the
        // list; it is the groove playing, so nothing is loaded and the undo history stays.
        populateTemplateSelector();
        const auto entry = GroovePresetFormat::libraryKey (name, category);
        if (SuppressedSelections::selectItemByText (*this, grooveTemplateSelector.get(), entry))
        {
            printTrace ("Selected saved groove: '%s'\n", entry.toRawUTF8());
            grooveTemplateSelector->setTooltip (entry);
            processorRef->adoptSavedGroove (entry);
            updateCombineButtonState();
        }
        else
        {
            printTrace ("WARNING: Could not find saved groove in selector: '%s'\n", entry.toRawUTF8());
        }
        printTrace ("SUCCESS: Groove saved successfully: '%s'\n", name.toRawUTF8());
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR saving groove: %s\n", e.what());
        showSaveErrorAlert (e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR saving groove\n");
        showSaveErrorAlert ("Unknown error occurred");
    }
}

void GrooveUI::showSaveErrorAlert (const juce::String& message)
{
    showNotice ("Save Error", "Failed to save groove: " + message);
}

//==============================================================================
void GrooveUI::showNotice (const juce::String& title, const juce::String& message)
{
    closeOwnedWindow (notice);
    notice = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon, this);
    notice->addButton ("OK", 1);
    applyThemeColours (*notice);
    notice->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safeThis = SafePointer<GrooveUI> (this),
                                  window = SafePointer<juce::AlertWindow> (notice.get())] (int)
                                 {
                                     if (safeThis != nullptr && isStillOpen (safeThis->notice, window))
                                         closeOwnedWindow (safeThis->notice);
                                 }),
                             false);
}

void GrooveUI::closeDialogs()
{
    closeOwnedWindow (saveDialog);
    closeOwnedWindow (notice);
}
