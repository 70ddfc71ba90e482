/*
 * Wires the panel's selectors, buttons, active-steps slider, knobs, browser triggers, drop zone
 * and microtiming panel to the panel's own handlers. It also gives the knobs their ranges and
 * starting values, fills the selectors from the processor, and keeps the active-steps slider sized
 * to the live groove. A knob's value reaches its request callback only once safeToProcess is set.
 * setupActiveStepsSlider also registers the panel for the processor's change and block messages,
 * after the slider has its first range.
 */
#include "editor/GrooveUI.h"

#include "editor/RuntimeMonitor.h"
#include "diagnostics/DeferredTrace.h"
#include "model/TimingDivision.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/ActiveStepsSlider.h"
#include "widgets/DragButton.h"
#include "widgets/FileDropZone.h"
#include "widgets/GroupedBlockMicrotimingPanel.h"
#include "widgets/ParameterKnob.h"

namespace
{
    /** The live groove's length in steps: steps per bar × bars. */
    int liveGrooveSteps (TactwrightAudioProcessor& processor)
    {
        // With no live editor the groove counts as 4 bars, so 16 steps per bar gives 16 × 4 = 64.
        const auto* liveEditor = processor.getLiveGrooveEditor();
        const int bars = liveEditor != nullptr ? liveEditor->getNumBars() : 4;
        // The result is at least 1, so the slider range 1..total is never empty or inverted, even
        // when steps per bar is 0.
        return std::max (1, processor.getStepsPerBar() * bars);
    }
}

//==============================================================================
void GrooveUI::setupEventListeners()
{
    printTrace ("=== Setting up event listeners ===\n");

    // Null entries are skipped, so a selector that was never created gets no listener.
    for (auto* selector : { grooveTemplateSelector.get(), velocityPatternSelector.get(), groove2Selector.get(),
                            combinationSelector.get() })
        if (selector != nullptr)
            selector->addListener (this);
    printTrace ("  [OK] Selector listeners added\n");

    // The casts give the initializer list one element type across the different button classes.
    for (juce::Button* button : { static_cast<juce::Button*> (combineButton.get()),
                                  static_cast<juce::Button*> (infectifyButton.get()),
                                  static_cast<juce::Button*> (midiExportButton.get()),
                                  static_cast<juce::Button*> (saveButton.get()) })
        if (button != nullptr)
            button->addListener (this);
    printTrace ("  [OK] Button listeners added\n");

    if (activeStepsSlider != nullptr)
    {
        activeStepsSlider->addListener (this);
        printTrace ("  [OK] Active steps slider listener added\n");
    }

    // A knob reports its committed value only once the panel is fully built.
    const auto forward = [this] (std::function<void (float)> GrooveUI::*request)
    {
        // The member is reached through the pointer-to-member on every call, not copied here. A
        // callback assigned to onSwingChangeRequested after this setup is still the one called.
        return [this, request] (float value)
        {
            // Values that come in before safeToProcess is set are dropped, not queued.
            if (! safeToProcess)
                return;
            // An empty std::function is skipped, so a knob without a requester does nothing.
            if (auto& callback = this->*request)
                callback (value);
        };
    };
    if (swingKnob != nullptr)
        swingKnob->onValueChange = forward (&GrooveUI::onSwingChangeRequested);
    if (velocityDepthKnob != nullptr)
        velocityDepthKnob->onValueChange = forward (&GrooveUI::onVelocityDepthChangeRequested);
    if (magnetismKnob != nullptr)
        magnetismKnob->onValueChange = forward (&GrooveUI::onBeatMagnetismChangeRequested);
    printTrace ("  [OK] Knob callbacks set\n");

    connectBrowserTriggers();
    if (clearButton != nullptr)
        clearButton->onClick = [this] { handleClearGroove(); };
    if (scaleButton != nullptr)
        scaleButton->onClick = [this] { showScaleMenu(); };
    if (fileDropZone != nullptr)
        fileDropZone->onFileDropped = [this] (const juce::File& file) { handleDroppedFile (file); };
    printTrace ("  [OK] Browser triggers, Clear, scale and file drop handlers set\n");

    if (groupedBlockMicrotimingPanel != nullptr)
    {
        groupedBlockMicrotimingPanel->onParametersChanged = [this] (int blockId, int divisions, float tension,
                                                                    float rotation)
        { microtimingParametersChanged (blockId, divisions, tension, rotation); };
        groupedBlockMicrotimingPanel->onAllParametersChanged = [this] (int blockId, int divisions, float tension,
                                                                       float rotation, float gate, float fade,
                                                                       int envelopeType)
        { microtimingAllParametersChanged (blockId, divisions, tension, rotation, gate, fade, envelopeType); };
        groupedBlockMicrotimingPanel->onActiveBlockStateChanged = [this] (bool hasBlock)
        { microtimingBlockStateChanged (hasBlock); };
        groupedBlockMicrotimingPanel->onGestureStarted = [this] { microtimingGestureStarted(); };
        groupedBlockMicrotimingPanel->onGestureEnded = [this] { microtimingGestureEnded(); };
        printTrace ("  [OK] GroupedBlockMicrotimingPanel callbacks set\n");
    }

    printTrace ("=== All event listeners configured successfully ===\n");
}

void GrooveUI::setupActiveStepsSlider()
{
    // Both are needed: the range comes from the processor and the handler writes to it.
    if (activeStepsSlider == nullptr || processorRef == nullptr)
        return;

    // The range and value are set before the step-count handler is attached. They are also set
    // without notification, so this first sync sends nothing back to the processor.
    updateActiveStepsSliderFromGroove();

    // This route sets the processor directly. sliderValueChanged, reached through the listener
    // added in setupEventListeners, goes through onActiveStepsChangeRequested instead.
    activeStepsSlider->onStepCountChanged = [this] (int count)
    {
        if (processorRef != nullptr)
            processorRef->setActiveSteps (count);
    };

    processorChanges.attach (*processorRef, *this);
    printTrace ("  [OK] Registered as ChangeListener with processor for all updates\n");

    // Block messages need the live editor, so they are attached only when it exists.
    if (processorRef->getLiveGrooveEditor() != nullptr)
        blockMessages.attach (*processorRef, *this);
    else
        printTrace ("TactwrightAudioProcessor: WARNING - Cannot set block message listener, LiveGrooveEditor is null\n");
    printTrace ("  [OK] Registered as BlockMessageListener with processor (forwarded to LiveGrooveEditor)\n");
}

void GrooveUI::initializeComponentPropertiesSafely()
{
    MonitorScope monitor ("initializeComponentPropertiesSafely");
    printTrace ("=== SAFE COMPONENT PROPERTIES INITIALIZATION START ===\n");
    // A throw in any step skips the steps after it but is traced. The END trace still prints, and
    // the exception does not leave this method.
    try
    {
        if (swingKnob != nullptr)
        {
            // The range is −1..1 in steps of 0.01, and a value of 0.25 is shown as 25.
            swingKnob->setRange (-1.0f, 1.0f, 0.01f);
            swingKnob->setDisplayScale (100.0f); // shown in percent, sent as −1..1
            swingKnob->setValue (0.0f, false);
            printTrace ("  - Swing knob initialized\n");
        }
        if (velocityDepthKnob != nullptr)
        {
            // Velocity depth runs 0..200 in steps of 0.1 and starts at 100.
            velocityDepthKnob->setRange (0.0f, 200.0f, 0.1f);
            velocityDepthKnob->setValue (100.0f, false);
            printTrace ("  - Velocity depth knob initialized\n");
        }
        if (magnetismKnob != nullptr)
        {
            magnetismKnob->setRange (-1.0f, 1.0f, 0.01f);
            magnetismKnob->setDisplayScale (100.0f); // shown in percent, sent as −1..1
            magnetismKnob->setValue (0.0f, false);
            printTrace ("  - Beat magnetism knob initialized\n");
        }

        // The slider covers the groove's own steps, not a fixed 64.
        updateActiveStepsSliderFromGroove();
        printTrace ("  - Active steps slider initialized\n");

        if (combineButton != nullptr)
        {
            // The combine button starts disabled; updateCombineButtonState decides later whether
            // it may be used.
            combineButton->setEnabled (false);
            printTrace ("  - Combine button initialized\n");
        }

        populateCombinationMethods();
        printTrace ("  - Combination methods selector populated\n");
        printTrace ("  - Populating template list from processor...\n");
        refreshTemplateList();
        printTrace ("  - Template list populated\n");
        printTrace ("  - Populating velocity pattern list from processor...\n");
        refreshVelocityPatternList();
        printTrace ("  - Velocity pattern list populated\n");
        printTrace ("  - Populating Groove B selector from processor...\n");
        populateGroove2Selector();
        printTrace ("  - Groove B selector populated\n");

        printTrace ("[OK] Component properties initialized successfully\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("EXCEPTION in initializeComponentPropertiesSafely: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN EXCEPTION in initializeComponentPropertiesSafely\n");
    }
    printTrace ("=== SAFE COMPONENT PROPERTIES INITIALIZATION END ===\n");
}

//==============================================================================
void GrooveUI::updateActiveStepsSliderFromGroove()
{
    if (activeStepsSlider == nullptr || processorRef == nullptr)
        return;

    // Worked example: total 64 with processor active steps 80 gives a slider range of 1..64 and a
    // value of 64; active steps 0 shows as 1.
    const int total = liveGrooveSteps (*processorRef);
    // The division's words for the description ("triplets", ...), then the groove's own length.
    activeStepsSlider->updateFromTimingParadigm (processorRef->getTimingParadigm());
    activeStepsSlider->setRange (1.0, (double) total, 1.0);
    // dontSendNotification keeps sliderValueChanged from firing, so a resync never echoes back as
    // a user change.
    activeStepsSlider->setValue ((double) juce::jlimit (1, total, processorRef->getActiveSteps()),
                                 juce::dontSendNotification);
}

void GrooveUI::sliderValueChanged (juce::Slider* slider)
{
    // Sliders other than the active-steps one are ignored.
    if (processorRef == nullptr || slider != activeStepsSlider.get())
        return;

    // The slider's interval is 1, so the cast only drops a fractional part that should not occur.
    const int steps = (int) slider->getValue();
    printTrace ("GrooveUI: Active steps slider changed to %d\n", steps);
    // With no requester the change is only traced.
    if (onActiveStepsChangeRequested)
        onActiveStepsChangeRequested (steps);
}
