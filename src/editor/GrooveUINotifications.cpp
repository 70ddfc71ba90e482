#include "editor/GrooveUI.h"

#include "editor/RefreshThrottle.h"
#include "editor/RuntimeMonitor.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/CrashGuardScope.h"
#include "processor/GrooveChange.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/ActiveStepsSlider.h"
#include "widgets/GrooveEditor.h"
#include "widgets/ParameterKnob.h"

namespace
{
    /** Every this many timer ticks (about six seconds) the timer says it is alive. */
    constexpr int ticksPerValidationTrace = 180;
    constexpr long long nanosecondsPerMillisecond = 1000000;
}

//==============================================================================
void GrooveUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    CrashGuardScope guard;
    if (processorRef == nullptr || source != processorRef)
        return;

    printTrace ("\n=== GrooveUI::changeListenerCallback triggered ===\n");
    const int changeType = processorRef->lastChangeType.load();
    printTrace ("Change type: %d\n", changeType);

    // Changes arrive collapsed into one, the last type naming them (an undo's
    // grid, say, then the block its panel reports back): whatever it names, the
    // division selector shows the grid the groove now plays on, and the slider
    // reaches all of that grid's steps and no further.
    if (grooveEditor != nullptr)
        grooveEditor->followTimingDivision();
    updateActiveStepsSliderFromGroove();

    switch (changeType)
    {
        case TemplateChanged:
            printTrace ("GrooveUI: Template changed message received\n");
            refreshGrooveDisplay();
            break;

        case PatternModified:
            printTrace ("GrooveUI: Pattern modified message received\n");
            markStepGridDirty();
            break;

        case TimingParadigmChanged:
            printTrace ("GrooveUI: Received TimingParadigmChanged message\n");
            markStepGridDirty();
            break;

        default:
            printTrace ("GrooveUI: Unhandled change type: %d\n", changeType);
            break;
    }

    printTrace ("=== changeListenerCallback complete ===\n\n");
}

void GrooveUI::markStepGridDirty()
{
    if (grooveEditor != nullptr)
    {
        grooveEditor->markDisplayCacheDirty();
        grooveEditor->repaint();
    }
}

//==============================================================================
void GrooveUI::timerCallback()
{
    CrashGuardScope guard;
    updateParameterControls();
    updateUndoRedoButtons();
    syncMidiOutputControls();

    if (grooveEditor != nullptr && processorRef != nullptr)
        grooveEditor->followHostTransport();

    static int ticks = 0; // shared by every panel of the process, message thread only
    if (++ticks % ticksPerValidationTrace == 0)
        printTrace ("GrooveUI: Performing periodic state validation\n");
}

void GrooveUI::refreshGrooveDisplay()
{
    MonitorScope monitor ("refreshGrooveDisplay");
    CrashGuardScope guard;

    std::chrono::nanoseconds sinceLast {};
    if (! RefreshThrottle::forGrooveDisplay().tryRefresh (&sinceLast))
    {
        printTrace ("UI refresh throttled (%d ms since last)\n", (int) (sinceLast.count() / nanosecondsPerMillisecond));
        return;
    }

    if (grooveEditor != nullptr)
    {
        grooveEditor->refreshFromLiveEditor();
        grooveEditor->repaint();
    }
    printTrace ("[OK] Groove display refreshed (throttled)\n");
}

void GrooveUI::updateParameterControls()
{
    CrashGuardScope guard;
    if (processorRef == nullptr)
        return;

    try
    {
        const float swing = processorRef->getSwingAmount();
        const float depth = processorRef->getVelocityDepth();
        const float magnetism = processorRef->getBeatMagnetism();

        // A knob under the user's hand refuses these, so the timer never fights a drag.
        if (swingKnob != nullptr)
            swingKnob->setValue (swing, false);
        if (velocityDepthKnob != nullptr)
            velocityDepthKnob->setValue ((float) ((double) depth * 100.0), false);
        if (magnetismKnob != nullptr)
            magnetismKnob->setValue (magnetism, false);

        printTrace ("GrooveUI::updateParameterControls: Parameters updated\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("GrooveUI::updateParameterControls: Exception: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("GrooveUI::updateParameterControls: Unknown exception\n");
    }
}

void GrooveUI::updateUndoRedoButtons()
{
    CrashGuardScope guard;
    if (processorRef == nullptr)
        return;

    try
    {
        // Undo and redo are keyboard commands: the panel only reports what they could do.
        printTrace ("GrooveUI::updateUndoRedoButtons: Undo=%s, Redo=%s\n",
                    processorRef->canUndo() ? "enabled" : "disabled", processorRef->canRedo() ? "enabled" : "disabled");
    }
    catch (const std::exception& e)
    {
        printTrace ("GrooveUI::updateUndoRedoButtons: Exception: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("GrooveUI::updateUndoRedoButtons: Unknown exception\n");
    }
}

//==============================================================================
void GrooveUI::refreshGrooveEditor()
{
    CrashGuardScope guard;
    if (grooveEditor != nullptr)
    {
        grooveEditor->refreshFromLiveEditor();
        grooveEditor->repaint();
    }
}

void GrooveUI::refreshUI()
{
    refreshGrooveDisplay();
    if (grooveEditor != nullptr)
        grooveEditor->repaint();
    updateActiveStepsSliderFromGroove();
    repaint();
}

void GrooveUI::handleTemplateChanged()
{
    CrashGuardScope guard;
    printTrace ("GrooveUI: Template changed message received\n");
    showCurrentTemplate();

    if (grooveEditor != nullptr)
    {
        printTrace ("GrooveUI: Forcing GrooveEditor refresh (bypassing throttle)\n");
        grooveEditor->refreshFromLiveEditor();
        grooveEditor->repaint();
        // The loaded groove's blocks are numbered afresh: no panel may keep an old one.
        grooveEditor->clearActiveBlock();
    }
    else
    {
        clearMicrotimingPanel();
    }

    updateActiveStepsSliderFromGroove();
    updateCombineButtonState();
    // A restored project brings the pattern it was saved with.
    showSelectedVelocityPattern();
    printTrace ("GrooveUI: Template change handled successfully\n");
}
