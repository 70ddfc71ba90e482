#include "editor/GrooveUI.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/FileDropZone.h"
#include "widgets/GroupedBlockMicrotimingPanel.h"
#include "widgets/GrooveEditor.h"

// Files dropped on the drop zone: standard MIDI files become library grooves
// through the editor window's import request, audio files through the
// processor's audio import. Either way the imported groove is then the one
// the editor shows and plays. Both imports run at once, on the message thread.

void GrooveUI::handleDroppedFile (const juce::File& file)
{
    CrashGuardScope guard;
    printTrace ("=== FILE DROP ZONE CALLBACK TRIGGERED ===\n");
    printTrace ("File: %s\n", file.getFullPathName().toRawUTF8());

    switch (getDroppedFileKind (file.getFullPathName()))
    {
        case DroppedFileKind::midi:
            importDroppedMidiFile (file);
            break;
        case DroppedFileKind::audio:
            importDroppedAudioFile (file);
            break;
        case DroppedFileKind::other:
            printTrace ("Unsupported file type: %s\n", file.getFileExtension().toRawUTF8());
            break;
    }
}

void GrooveUI::importDroppedMidiFile (const juce::File& file)
{
    if (! onMidiImportRequested)
        return;

    if (! onMidiImportRequested (file))
    {
        printTrace ("ERROR: Failed to import MIDI groove\n");
        showNotice ("MIDI Import Failed", "Could not read a groove from \"" + file.getFileName()
                                              + "\". Make sure it is a standard MIDI file that contains notes.");
        return;
    }

    // The library names the groove after the file: that item, and no other
    // whose name merely contains it, is selected and loaded, once.
    populateTemplateSelector();
    const auto name = TemplateLibrary::importedGrooveName (file);
    if (SuppressedSelections::selectItemByText (*this, grooveTemplateSelector.get(), name))
        handleTemplateSelection();
    else
        printTrace ("WARNING: Imported template '%s' not found in selector\n", name.toRawUTF8());

    juce::Logger::writeToLog ("GrooveUI: MIDI file imported: " + file.getFileName());
}

void GrooveUI::importDroppedAudioFile (const juce::File& file)
{
    printTrace ("GrooveUI: Audio file dropped: %s\n", file.getFileName().toRawUTF8());
    if (processorRef == nullptr)
    {
        printTrace ("ERROR: No processor reference\n");
        return;
    }

    // Adds the groove to the library and loads it; the window follows the load at once.
    juce::String whyNot;
    if (! processorRef->importAudioGroove (file, &whyNot))
    {
        printTrace ("ERROR: Failed to import audio groove\n");
        showNotice ("Audio Import Failed",
                    whyNot.isEmpty() ? juce::String ("Could not extract groove from audio file. Make sure the file "
                                                     "contains clear rhythmic onsets.")
                                     : "Could not extract a groove from \"" + file.getFileName() + "\". " + whyNot);
        return;
    }

    printTrace ("Audio groove imported successfully, refreshing UI...\n");
    populateTemplateSelector();
    if (grooveEditor != nullptr)
    {
        grooveEditor->refreshFromLiveEditor();
        grooveEditor->clearActiveBlock(); // the block control panel and the microtiming panel
    }
    else if (groupedBlockMicrotimingPanel != nullptr)
    {
        groupedBlockMicrotimingPanel->clearBlock();
    }
    printTrace ("UI refreshed after audio import\n");
}
