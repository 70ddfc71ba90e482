// Grooves that enter the library from outside the live editor: audio and MIDI
// files the user drops on the window, and the user's own saved grooves.
#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/DeferredTrace.h"
#include "library/CustomGrooveSaver.h"
#include "processor/GrooveSnapshot.h"

namespace
{
    /** Traces what the library holds under an imported groove's name. */
    void traceImportedTemplate (TemplateLibrary& library, const juce::String& name)
    {
        printTrace ("\n=== POST-IMPORT VERIFICATION ===\n");
        printTrace ("Checking imported template: '%s'\n", name.toRawUTF8());

        // The lookup uses the same name the import produced, so a miss here means the library did
        // not store the groove under that name.
        const auto* imported = library.getTemplate (name);
        if (imported == nullptr)
        {
            printTrace ("  ERROR: Template not found in library after import!\n");
            return;
        }

        const GrooveSnapshot groove (imported);
        printTrace ("  Template found in library\n");
        // This is steps per bar, matching the diagnostic report's wording.
        printTrace ("  Num steps: %d\n", groove.stepsPerBar);
        printTrace ("  Active steps: %d\n", groove.activeSteps);
    }
}

// The import uses the host's current sample rate and BPM. whyNot goes straight to the library, and
// only the library's failure or an exception makes the result false.
bool TactwrightAudioProcessor::importAudioGroove (const juce::File& file, juce::String* whyNot)
{
    try
    {
        printTrace ("TactwrightAudioProcessor::importAudioGroove: %s\n", file.getFileName().toRawUTF8());
        const double rate = getCurrentSampleRate();
        const double bpm = getCurrentBPM();
        printTrace ("Using sample rate: %.0f Hz, BPM: %.1f\n", rate, bpm);

        if (! templateLibrary.importAudioGroove (file, rate, bpm, whyNot))
        {
            printTrace ("ERROR: Failed to import audio groove\n");
            return false;
        }

        // The name comes from the file through TemplateLibrary::importedGrooveName. It is used
        // both for the trace and for loading into the live editor.
        const auto name = TemplateLibrary::importedGrooveName (file);
        traceImportedTemplate (templateLibrary, name);
        // LibraryChanged goes out before the load, so the interface lists the new groove even if
        // loading it fails.
        sendGrooveChangeMessage (LibraryChanged);

        printTrace ("Loading template into live editor...\n");
        // A failed load is only traced; it does not change the result.
        if (loadTemplate (name))
        {
            printTrace ("SUCCESS: Audio groove imported and loaded: '%s'\n", name.toRawUTF8());
            printTrace ("LiveGrooveEditor state after load:\n");
            printTrace ("  Num steps: %d\n", liveGrooveEditor->getStepsPerBar());
        }
        else
        {
            printTrace ("ERROR: Failed to load template into editor\n");
        }

        // The import itself succeeded: the groove is in the library either way.
        printTrace ("=== POST-IMPORT VERIFICATION COMPLETE ===\n\n");
        return true;
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR importing audio groove: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR importing audio groove\n");
    }
    // Exceptions end here with false, and this method does not write to whyNot.
    return false;
}

// Unlike importAudioGroove, this takes the stored sample rate, does no tracing and does not load
// the groove into the editor.
bool TactwrightAudioProcessor::importMidiGroove (const juce::File& file)
{
    // The rate of the last prepareToPlay: the host's current one may differ.
    const bool imported = templateLibrary.importMidiGroove (file, sampleRate.load(), currentBPM.load());
    // MidiImported is sent whether or not the import succeeded, so listeners must check the
    // library themselves.
    sendGrooveChangeMessage (MidiImported);
    return imported;
}

//==============================================================================
void TactwrightAudioProcessor::saveCustomGroove (const juce::String& name, const juce::String& category,
                                                 const GrooveTemplate& groove)
{
    // The saver receives a callback that sends LibraryChanged; the saver decides when, or whether,
    // it runs.
    CustomGrooveSaver::saveCustomGroove (templateLibrary, name, category, groove,
                                         [this] { sendGrooveChangeMessage (LibraryChanged); });
}

// The saved key becomes the current template. The groove is marked unmodified and the save gate is
// opened, while the live editor and its undo history are left as they are.
void TactwrightAudioProcessor::adoptSavedGroove (const juce::String& libraryKey)
{
    printTrace ("Live groove saved as '%s' - kept with its undo history\n", libraryKey.toRawUTF8());
    currentTemplate.set (libraryKey);
    grooveModified = false;
    openSaveGate();
}

// No library is passed here, unlike in saveCustomGroove, and the Result from the saver carries
// success or failure.
juce::Result TactwrightAudioProcessor::saveGrooveToDisk (const juce::String& name, const juce::String& category,
                                                         const GrooveTemplate& groove)
{
    return CustomGrooveSaver::saveGrooveToDisk (name, category, groove);
}
