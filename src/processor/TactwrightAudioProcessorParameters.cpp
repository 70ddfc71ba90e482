// The knobs, the active-steps slider, single-step edits, undo and redo: thin
// operations on the live editor, each followed by a PatternModified notice
// (sent here or by the live editor's groove-modified callback).
#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"

void TactwrightAudioProcessor::setSwingAmount (float swing)
{
    printTrace ("Processor: Setting swing to %.3f\n", swing);
    liveGrooveEditor->onSwingChanged (swing);
}

void TactwrightAudioProcessor::setBeatMagnetism (float magnetism)
{
    printTrace ("Processor: Setting beat magnetism to %.3f\n", magnetism);
    liveGrooveEditor->onBeatMagnetismChanged (magnetism);
    sendGrooveChangeMessage (PatternModified);
}

void TactwrightAudioProcessor::setVelocityDepth (float depth)
{
    printTrace ("Processor: Setting velocity depth to %.3f\n", depth);
    liveGrooveEditor->onVelocityDepthChanged (depth);
    sendGrooveChangeMessage (PatternModified);
}

void TactwrightAudioProcessor::setActiveSteps (int count)
{
    printTrace ("=== PROCESSOR SET ACTIVE STEPS: %d ===\n", count);
    try
    {
        liveGrooveEditor->setActiveStepCount (count);
        printTrace (" Active steps set via LiveGrooveEditor: %d\n", count);
        activeNumSteps = count;

        // Posted, so that the interface hears of it after this call has returned.
        sendPatternModifiedAsync();
        printTrace (" Active steps change message sent\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR in setActiveSteps: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR in setActiveSteps\n");
    }
}

float TactwrightAudioProcessor::getSwingAmount() const { return liveGrooveEditor->getSwingAmount(); }
float TactwrightAudioProcessor::getVelocityDepth() const { return liveGrooveEditor->getVelocityDepth(); }
float TactwrightAudioProcessor::getBeatMagnetism() const { return liveGrooveEditor->getBeatMagnetism(); }
int TactwrightAudioProcessor::getActiveSteps() const { return liveGrooveEditor->getActiveStepCount(); }
int TactwrightAudioProcessor::getStepsPerBar() const { return liveGrooveEditor->getStepsPerBar(); }

//==============================================================================
void TactwrightAudioProcessor::editSteps (const std::vector<LiveGrooveEditor::StepEdit>& edits)
{
    printTrace ("\n=== PROCESSOR EDITSTEP DEBUG START ===\n");
    for (const auto& edit : edits)
        printTrace ("TactwrightAudioProcessor::editStep: step=%d, velocity=%.6f, timing=%.6f\n", edit.step,
                    edit.velocity, edit.timing);

    liveGrooveEditor->editStepsWithUndo (edits);
    liveGrooveEditor->commitEdit();
    printTrace (" LiveGrooveEditor edit and commit completed\n");
    grooveModified = true;
    printTrace (" Groove marked as modified\n");

    // During a drag the grid shows its own pending values; redrawing it from
    // the groove now would make it flicker. Its mouse-up announces the drag.
    if (const auto* window = findStepGridDragState(); window != nullptr && window->hasMainPanel())
    {
        if (window->isDragging())
        {
            printTrace ("Currently dragging - skipping async refresh to prevent flickering\n");
        }
        else
        {
            printTrace ("Not dragging - sending immediate change message\n");
            sendGrooveChangeMessage (PatternModified);
        }
    }

    for (const auto& edit : edits)
        printTrace ("TactwrightAudioProcessor::editStep: Step %d edited successfully\n", edit.step);
    printTrace ("=== PROCESSOR EDITSTEP DEBUG END ===\n\n");
}

// An undo or redo can bring back a groove of another timing division.

void TactwrightAudioProcessor::undo()
{
    CrashGuardScope guard;
    liveGrooveEditor->undo();
    followLivePattern();
    if (followLiveDivision())
        sendGrooveChangeMessage (TimingParadigmChanged);
}

void TactwrightAudioProcessor::redo()
{
    CrashGuardScope guard;
    liveGrooveEditor->redo();
    followLivePattern();
    if (followLiveDivision())
        sendGrooveChangeMessage (TimingParadigmChanged);
}

void TactwrightAudioProcessor::followLivePattern()
{
    if (const auto* groove = liveGrooveEditor->getActiveGroove())
    {
        const juce::ScopedLock sl (groove->getLock());
        selectedVelocityPattern.set (groove->velocityPatternID);
    }
}

bool TactwrightAudioProcessor::canUndo() const { return liveGrooveEditor->canUndo(); }
bool TactwrightAudioProcessor::canRedo() const { return liveGrooveEditor->canRedo(); }
