// The published groove as a standard MIDI file, for dragging out of the window.
#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "processor/MidiFileExport.h"

// The file is built from the groove that the template manager exposes for reading, at the
// processor's current BPM.
std::unique_ptr<juce::MidiFile> TactwrightAudioProcessor::createMidiFile() const
{
    return MidiFileExport::createMidiFile (liveGrooveEditor->getTemplateManager().getActiveForReading(),
                                           currentBPM.load());
}

// The method returns what writeToTempFile returns. When createMidiFile yields null or anything
// throws, it returns an empty string instead, and the exception is only traced.
juce::String TactwrightAudioProcessor::exportMidiToTempFile()
{
    CrashGuardScope guard;
    try
    {
        printTrace ("TactwrightAudioProcessor: Exporting MIDI to temp file\n");
        if (const auto midiFile = createMidiFile())
            return MidiFileExport::writeToTempFile (*midiFile);
    }
    catch (const std::exception& e)
    {
        printTrace ("EXCEPTION in exportMidiToTempFile: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN EXCEPTION in exportMidiToTempFile\n");
    }
    return {};
}
