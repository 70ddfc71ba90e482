// The interface's way into the live editor's grouped blocks, timing division,
// nudging and Infectify. Each forwards to the live editor, clamping some values
// on the way, and then tells the interface.
#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/DeferredTrace.h"

namespace
{
    /** The processor's own bound; the live editor caps further. */
    constexpr int maxSubdivisions = 1024;
    /** Nudged timings stay within this fraction of a step. */
    constexpr float maxTimingOffset = 0.49f;
}

void TactwrightAudioProcessor::commitEdit()
{
    printTrace ("Processor: Committing edit\n");
    liveGrooveEditor->commitEdit();
    sendChangeMessage();
}

// Creating, reshaping and deleting blocks tell the live editor's callbacks nothing,
// so the block operations here open the host-state save gate themselves.

void TactwrightAudioProcessor::handleBlockMessage (const BlockMessage& message)
{
    printTrace ("Processor: Handling block message\n");
    openSaveGate();
    liveGrooveEditor->handleBlockMessage (message);
    sendChangeMessage();
}

std::vector<GroupedBlock> TactwrightAudioProcessor::getGroupedBlocks() const
{
    return liveGrooveEditor->getGroupedBlocks();
}

void TactwrightAudioProcessor::updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation)
{
    openSaveGate();
    liveGrooveEditor->updateGroupedBlock (blockId, juce::jlimit (1, maxSubdivisions, subdivisions),
                                          juce::jlimit (-1.0f, 1.0f, tension), juce::jlimit (0.0f, 1.0f, rotation),
                                          -1.0f);
    grooveModified = true;
    sendGrooveChangeMessage (PatternModified);
    sendGrooveChangeMessage (PatternModified);
}

void TactwrightAudioProcessor::updateGroupedBlockExtended (int blockId, int subdivisions, float tension,
                                                           float rotation, float gate, float fade, int envelopeType)
{
    openSaveGate();
    liveGrooveEditor->updateGroupedBlock (blockId, juce::jlimit (1, maxSubdivisions, subdivisions),
                                          juce::jlimit (-1.0f, 1.0f, tension), juce::jlimit (0.0f, 1.0f, rotation),
                                          juce::jlimit (10.0f, 100.0f, gate), juce::jlimit (-100.0f, 100.0f, fade),
                                          juce::jlimit (0, 4, envelopeType));
    grooveModified = true;
    sendGrooveChangeMessage (PatternModified);
    sendGrooveChangeMessage (PatternModified);
}

void TactwrightAudioProcessor::clearAllGroupedBlocks()
{
    liveGrooveEditor->clearAllBlocks();
    grooveModified = true;
    sendGrooveChangeMessage (PatternModified);
}

void TactwrightAudioProcessor::applyInfectify (float swingSigma, float downbeatSigma, float upbeatSigma,
                                               float downbeatProbability, float upbeatProbability,
                                               float velocityVariation, float intensity)
{
    printTrace ("Processor: Applying Enhanced Infectify with three zones\n");
    printTrace ("  Swing σ: %.1f, Downbeat σ: %.1f, Upbeat σ: %.1f\n", swingSigma, downbeatSigma, upbeatSigma);
    printTrace ("  Downbeat prob: %.1f%%, Upbeat prob: %.1f%%\n", downbeatProbability * 100.0f,
                upbeatProbability * 100.0f);
    liveGrooveEditor->applyEnhancedInfectify (swingSigma, downbeatSigma, upbeatSigma, downbeatProbability,
                                              upbeatProbability, velocityVariation, 0, intensity);
    sendChangeMessage();
}

void TactwrightAudioProcessor::setTimingParadigm (Swingloom::TimingDivision division)
{
    const int stepsPerBar = Swingloom::getStepsPerBar (division);
    printTrace ("\n=== PROCESSOR: Setting timing paradigm to %s ===\n", Swingloom::getTimingDivisionName (division));
    printTrace ("PROCESSOR: New paradigm requires %d steps per bar, %d total steps\n", stepsPerBar, 4 * stepsPerBar);
    switchTimingDivision (division);
    printTrace ("PROCESSOR: Timing paradigm applied to LiveGrooveEditor\n");
    grooveModified = true;

    printTrace ("PROCESSOR: About to send TimingParadigmChanged message\n");
    sendGrooveChangeMessage (TimingParadigmChanged);
    printTrace ("PROCESSOR: TimingParadigmChanged message sent\n");
}

void TactwrightAudioProcessor::nudgeSteps (const std::vector<int>& steps, bool earlier, int samples)
{
    if (steps.empty())
        return;

    // The offset counts in sixteenth notes whatever the grid: on other grids the
    // same samples are a different share of a step.
    const double samplesPerSixteenth = getCurrentSampleRate() * 60.0 / currentBPM.load() * 0.25;
    const auto sixteenths = static_cast<float> (samples / samplesPerSixteenth);
    const float offset = earlier ? -sixteenths : sixteenths;

    // One press, one edit, however many steps it moves.
    std::vector<LiveGrooveEditor::StepEdit> edits;
    for (const int step : steps)
        edits.push_back ({ step, liveGrooveEditor->getStepVelocity (step),
                           juce::jlimit (-maxTimingOffset, maxTimingOffset, liveGrooveEditor->getStepTiming (step) + offset) });
    liveGrooveEditor->editStepsWithUndo (edits);
    liveGrooveEditor->commitEdit();
    sendGrooveChangeMessage (PatternModified);
}
