// Combining two library grooves into the live groove. Like the combination
// itself, this part of the trace goes to the JUCE logger.
#include "processor/TactwrightAudioProcessor.h"

#include "processor/GrooveCombination.h"

void TactwrightAudioProcessor::combineGrooves (const juce::String& nameA, const juce::String& nameB, int method)
{
    // Drawn afresh for every combination: two random mixes of one pair differ.
    juce::Random random;
    const auto combined = GrooveCombination::combineFromLibrary (templateLibrary, nameA, nameB, method,
                                                                 getCurrentSampleRate(), getCurrentBPM(), random);
    if (combined == nullptr)
        return; // the combination has logged why

    // A combination is a copy of Groove A: the load puts it on A's grid.
    liveGrooveEditor->loadTemplate (*combined);
    if (followLiveDivision())
        sendGrooveChangeMessage (TimingParadigmChanged);
    const auto name = combined->getName();
    currentTemplate.set (name);

    sendGrooveChangeMessage (LibraryChanged);
    sendGrooveChangeMessage (PatternModified);
    juce::Logger::writeToLog ("TactwrightAudioProcessor::combineGrooves: Successfully combined " + nameA + " and "
                              + nameB + " using method " + juce::String (method) + " -> " + name
                              + " (sample-accurate precision)");
}

juce::String TactwrightAudioProcessor::makeCombinedGrooveName (const juce::String& nameA, const juce::String& nameB,
                                                               int method) const
{
    return GrooveCombination::makeCombinedGrooveName (templateLibrary, nameA, nameB, method);
}
