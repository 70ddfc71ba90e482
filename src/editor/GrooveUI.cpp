/*
 * Builds the main panel's children in a fixed order, takes them apart again, and routes mouse,
 * double-click and undo/redo keys. The constructor creates the header selectors and buttons, the
 * knobs, the active-steps slider, the step grid, the export, save and MIDI output controls, the
 * drop zone and the microtiming panel; only then does it attach listeners, lay out, initialise
 * properties and start the timer, tracing each step and rethrowing any exception. The destructor
 * closes the browser and dialogs while the panel is whole, stops the timer, empties the request
 * callbacks and removes listeners before detaching from the processor. Mouse presses are forwarded
 * to the grid, and keys go to the undo and redo callbacks unless the preset browser is open.
 */
#include "editor/GrooveUI.h"

#include "editor/HistoryKeys.h"
#include "editor/SelectorLists.h"

#include "diagnostics/DeferredTrace.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/ActiveStepsSlider.h"
#include "widgets/DragButton.h"
#include "widgets/FileDropZone.h"
#include "widgets/GrooveEditor.h"
#include "widgets/GroupedBlockMicrotimingPanel.h"
#include "widgets/ParameterKnob.h"
#include "widgets/PresetBrowserOverlay.h"
#include "widgets/Theme.h"

namespace
{
    // Milliseconds the pointer must rest on a control before tooltipWindow shows its tooltip.
    constexpr int tooltipDelayMs = 700;
    // 33 ms gives about 30 timer callbacks a second (1000 / 33 ≈ 30.3), which the constructor's
    // trace calls 30 FPS.
    constexpr int timerIntervalMs = 33;

    /** The size the panel starts at; the editor window sets the native size right after. */
    constexpr int initialWidth = 800;
    constexpr int initialHeight = 600;

    // Everything makeKnob applies to one knob: name, caption, range and step, the value used both
    // as default and as starting value, and the tooltip.
    struct KnobSetup
    {
        const char* name;
        const char* caption;
        float minimum, maximum, interval, value;
        const char* tooltip;
    };

    // The ranges the knobs are built with; the last construction step gives
    // swing and magnetism the −1..1 they are used with.
    const KnobSetup swingSetup { "SwingKnob", "Swing", -100.0f, 100.0f, 0.1f, 0.0f,
        "Swing - adjusts the timing of even-numbered sixteenth notes. Positive values delay these steps, negative "
        "values rush them. 0% = straight timing." };
    // Velocity depth keeps its 0..200 percent range, and 100 is the value mouseDoubleClick resets
    // it to.
    const KnobSetup velocityDepthSetup { "VelocityDepthKnob", "Velocity Depth", 0.0f, 200.0f, 0.1f, 100.0f,
        "Velocity Depth - controls the dynamic range of velocity variations in the groove. 100% = original "
        "dynamics, 0% = all notes at equal velocity, 200% = exaggerated dynamics." };
    const KnobSetup magnetismSetup { "MagnetismKnob", "Magnetism", -100.0f, 100.0f, 0.1f, 0.0f,
        "Beat Magnetism -- turn left to set downbeats as attractors and draw even-numbered sixteenth notes closer "
        "to the nearest downbeat. Turn right to set upbeats as attractors and draw even-numbered sixteenth notes "
        "closer to the nearest upbeat." };

    // The knob takes setup.value as both its default and its current value, so a new knob starts
    // at its own default; every knob shows a "%" suffix.
    std::unique_ptr<ParameterKnob> makeKnob (const KnobSetup& setup)
    {
        auto knob = std::make_unique<ParameterKnob>();
        knob->setName (setup.name);
        knob->setLabel (setup.caption);
        knob->setRange (setup.minimum, setup.maximum, setup.interval);
        knob->setDefaultValue (setup.value);
        knob->setValue (setup.value, false);
        knob->setSuffix ("%");
        knob->setTooltip (setup.tooltip);
        return knob;
    }

    /** A selector that says what it is for while nothing is chosen in it. */
    std::unique_ptr<BrowserTriggerComboBox> makeSelector (const char* name, const char* placeholder, const char* tooltip)
    {
        // The selector's name becomes its component name, through BrowserTriggerComboBox's
        // constructor.
        auto selector = std::make_unique<BrowserTriggerComboBox> (name);
        selector->setTextWhenNothingSelected (placeholder);
        selector->setTooltip (tooltip);
        return selector;
    }

    std::unique_ptr<juce::TextButton> makeButton (const char* name, const char* text, const char* tooltip)
    {
        auto button = std::make_unique<juce::TextButton> (text);
        button->setName (name);
        button->setTooltip (tooltip);
        return button;
    }
}

//==============================================================================
GrooveUI::GrooveUI (TactwrightAudioProcessor& processor)
    : processorRef (&processor), tooltipWindow (this, tooltipDelayMs)
{
    // The catches below only print the exception and rethrow it, so the caller still sees the
    // failure; the trace lines before each step show where it happened.
    try
    {
        printTrace ("=== PRODUCTION GrooveUI: Constructor Starting ===\n");
        // Stays false while children and listeners are being created; it is set true only after
        // setupEventListeners and setupActiveStepsSlider have run.
        safeToProcess = false;
        // Any layout that this size triggers runs before the children exist; the explicit
        // resized() below is what places them.
        setSize (initialWidth, initialHeight);
        setOpaque (true);
        setWantsKeyboardFocus (true);
        setMouseClickGrabsKeyboardFocus (true);
        tooltipWindow.setOpaque (false);
        printTrace ("Step 1: Basic setup complete\n");

        printTrace ("Step 2: Creating header controls...\n");
        createHeaderControls();

        printTrace ("Step 3: Creating parameter knobs...\n");
        createParameterKnobs();
        printTrace ("Step 3.5: Grouped block controls moved to GrooveEditor...\n");

        printTrace ("Step 4: Creating active steps slider...\n");
        createActiveStepsSlider();

        printTrace ("Step 5: Creating groove editor...\n");
        // The grid reports grouped-block actions back to this panel as its host; the destructor
        // removes that host again.
        grooveEditor = std::make_unique<GrooveEditor> (processorRef);
        grooveEditor->setName ("GrooveEditor");
        grooveEditor->setHost (this);
        addAndMakeVisible (*grooveEditor);
        printTrace ("  [OK] GrooveEditor created\n");

        printTrace ("Step 6: Creating MIDI export button...\n");
        midiExportButton = std::make_unique<DragButton> (processorRef);
        midiExportButton->setButtonText ("Export MIDI");
        midiExportButton->setTooltip ("Export MIDI - Click and drag this button to export the current groove as a "
                                      "MIDI file to your DAW or file system");
        // An alpha of 204 out of 255 is 80 % opacity.
        midiExportButton->setColour (juce::TextButton::buttonColourId,
                                     ThemeColours::electricCyan.withAlpha ((juce::uint8) 204));
        midiExportButton->setColour (juce::TextButton::textColourOffId, ThemeColours::background);
        addAndMakeVisible (*midiExportButton);
        printTrace ("  [OK] MIDI export button created\n");
        printTrace ("Step 6.5: Creating save button...\n");
        createSaveButton();
        printTrace ("Step 6.6: Creating MIDI output controls...\n");
        createMidiOutputControls();

        printTrace ("Step 7: Creating file drop zone...\n");
        fileDropZone = std::make_unique<FileDropZone>();
        fileDropZone->setName ("FileDropZone");
        fileDropZone->setTooltip ("File Drop Zone - Drag and drop MIDI files (.mid, .midi) or audio files (.wav, "
                                  ".aiff, .flac, .mp3) here to extract and import their groove into the editor.");
        addAndMakeVisible (*fileDropZone);
        groupedBlockMicrotimingPanel = std::make_unique<GroupedBlockMicrotimingPanel>();
        groupedBlockMicrotimingPanel->setName ("GroupedBlockMicrotimingPanel");
        addAndMakeVisible (*groupedBlockMicrotimingPanel);
        printTrace ("  [OK] File drop zone and microtiming panel created\n");

        printTrace ("Step 8: Setting up event listeners...\n");
        // Listeners are attached only after every child above has been created.
        setupEventListeners();
        printTrace ("Step 8.5: Setting up active steps slider and registering block message listener...\n");
        setupActiveStepsSlider();
        safeToProcess = true;

        printTrace ("Step 10: Performing initial layout...\n");
        // The children did not exist when setSize ran, so this call is the first to give them
        // their bounds.
        resized();

        printTrace ("Step 11: Initializing component properties...\n");
        initializeComponentPropertiesSafely();

        // Started last, so the first tick finds the panel fully built and laid out.
        startTimer (timerIntervalMs);
        printTrace ("  [OK] Timer started for playback indicator updates (30 FPS)\n");
        printTrace ("=== GrooveUI Constructor Complete - All Components Created ===\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("EXCEPTION in GrooveUI constructor: %s\n", e.what());
        // Rethrows the same exception object, so the caller can still catch its concrete type.
        throw;
    }
    catch (...)
    {
        printTrace ("UNKNOWN EXCEPTION in GrooveUI constructor\n");
        throw;
    }
}

GrooveUI::~GrooveUI()
{
    try
    {
        printTrace ("=== GROOVE UI DESTRUCTOR START ===\n");
        // The browser and the windows the panel opened go first, while the
        // panel is still whole: a focused child that goes hands the focus, and
        // a synthetic mouse move, to its parent.
        if (auto* browser = PresetBrowserOverlay::findOn (*this))
            browser->closeNow();
        // Closing the dialogs now means an answer that arrives later finds them gone and does
        // nothing.
        closeDialogs();

        // No timer tick runs while the rest of the teardown is in progress.
        stopTimer();
        // Nothing the editor window captured in a callback can be called during the rest of the
        // teardown.
        clearRequestCallbacks();

        // Each selector is skipped when it is null.
        for (auto* selector : { grooveTemplateSelector.get(), velocityPatternSelector.get(), groove2Selector.get(),
                                combinationSelector.get() })
            if (selector != nullptr)
                selector->removeListener (this);
        // The casts give the list one element type: midiExportButton is a DragButton, and the
        // other three are TextButtons.
        for (juce::Button* button : { static_cast<juce::Button*> (combineButton.get()),
                                      static_cast<juce::Button*> (infectifyButton.get()),
                                      static_cast<juce::Button*> (midiExportButton.get()),
                                      static_cast<juce::Button*> (saveButton.get()) })
            if (button != nullptr)
                button->removeListener (this);

        // Block notifications already posted to the panel are dropped by JUCE
        // once it is gone; leaving the slot stops new ones being posted.
        blockMessages.detach();
        processorChanges.detach();
        // The grid may outlive this call as a member, so it must not keep pointing at a host that
        // is going.
        if (grooveEditor != nullptr)
            grooveEditor->setHost (nullptr);
        // updateScaleButtonText returns early once this pointer is null.
        processorRef = nullptr;

        printTrace ("[OK] GrooveUI destructor completed safely\n");
        printTrace ("=== GROOVE UI DESTRUCTOR END ===\n");
    }
    catch (const std::exception& e)
    {
        // The exception is not rethrown: a destructor is noexcept by default, so an exception
        // leaving it would end the program.
        printTrace ("EXCEPTION in GrooveUI destructor: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN EXCEPTION in GrooveUI destructor\n");
    }
}

// Empties all ten callbacks, so later code that tests them finds them empty and skips them.
void GrooveUI::clearRequestCallbacks()
{
    onTemplateChangeRequested = nullptr;
    onVelocityPatternRequested = nullptr;
    onSwingChangeRequested = nullptr;
    onVelocityDepthChangeRequested = nullptr;
    onBeatMagnetismChangeRequested = nullptr;
    onActiveStepsChangeRequested = nullptr;
    onUndoRequested = nullptr;
    onRedoRequested = nullptr;
    onMidiImportRequested = nullptr;
    onPluginScaleChangeRequested = nullptr;
}

//==============================================================================
void GrooveUI::createHeaderControls()
{
    // The placeholder text is shown while no item is chosen, naming what the selector is for.
    grooveTemplateSelector = makeSelector ("GrooveTemplateSelector", "Groove A",
        "Groove A - Select a groove from this dropdown to load it into the Groove Editor below");
    velocityPatternSelector = makeSelector ("VelocityPatternSelector", "Velocity",
        "Velocity Patterns - Select a pattern to apply it to the groove in the Groove Editor");
    groove2Selector = makeSelector ("Groove2Selector", "Groove B",
        "Groove B - Select a groove from this dropdown to combine it with the groove in the Groove A dropdown");
    combinationSelector = makeSelector ("CombinationSelector", "Method",
        "Combination Method - Select how to combine Groove A and Groove B");
    // In a JUCE combo box, id 0 means no selection, so the "Method" placeholder shows.
    combinationSelector->setSelectedId (0, juce::dontSendNotification);
    for (auto* selector : { grooveTemplateSelector.get(), velocityPatternSelector.get(), groove2Selector.get(),
                            combinationSelector.get() })
        addAndMakeVisible (*selector);
    printTrace ("  [OK] Groove selectors created\n");

    combineButton = makeButton ("CombineButton", "Combine Grooves",
        "Combine - Merge Groove A and Groove B using the selected combination method");
    combineButton->setColour (juce::TextButton::buttonColourId, ThemeColours::electricCyan.withAlpha ((juce::uint8) 204));
    // Stays disabled until updateCombineButtonState finds Groove A, a Groove B other than "None"
    // and a method chosen.
    combineButton->setEnabled (false);

    clearButton = makeButton ("ClearGrooveButton", "Clear",
        "Clear - Reset groove to straight default and reset all parameters");
    clearButton->setColour (juce::TextButton::buttonColourId, ThemeColours::surfaceRaised);
    clearButton->setColour (juce::TextButton::textColourOffId, ThemeColours::textPrimary);

    infectifyButton = makeButton ("InfectifyButton", "Infectify", "Infectify - Apply groove-enhancing algorithms");
    // An alpha of 76 out of 255 is about 30 % opacity, much fainter than the Combine button's 204.
    infectifyButton->setColour (juce::TextButton::buttonColourId, ThemeColours::electricCyan.withAlpha ((juce::uint8) 76));
    infectifyButton->setColour (juce::TextButton::textColourOffId, juce::Colours::white);

    // "100%" is only the starting text; updateScaleButtonText replaces it with the text for the
    // processor's stored scale.
    scaleButton = makeButton ("ScaleSelector", "100%", "Click to change plugin window size");
    scaleButton->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    scaleButton->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    scaleButton->setColour (juce::TextButton::textColourOffId, ThemeSignalColours::scaleButtonText);
    scaleButton->setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    for (auto* button : { combineButton.get(), clearButton.get(), infectifyButton.get(), scaleButton.get() })
        addAndMakeVisible (*button);
    printTrace ("  [OK] Header buttons created\n");
}

void GrooveUI::createParameterKnobs()
{
    swingKnob = makeKnob (swingSetup);
    velocityDepthKnob = makeKnob (velocityDepthSetup);
    magnetismKnob = makeKnob (magnetismSetup);
    for (auto* knob : { swingKnob.get(), velocityDepthKnob.get(), magnetismKnob.get() })
        addAndMakeVisible (*knob);
    printTrace ("  [OK] Parameter knobs created\n");
}

void GrooveUI::createActiveStepsSlider()
{
    activeStepsSlider = std::make_unique<ActiveStepsSlider>();
    activeStepsSlider->setName ("ActiveStepsSlider");
    // The slider starts at 1..64 showing 64 steps, without notification;
    // updateActiveStepsSliderFromGroove later fits the range and value to the live groove.
    activeStepsSlider->setRange (1.0, 64.0, 1.0);
    activeStepsSlider->setValue (64.0, juce::dontSendNotification);
    activeStepsSlider->setColour (juce::Slider::trackColourId, ThemeColours::electricCyan.withAlpha ((juce::uint8) 153));
    activeStepsSlider->setColour (juce::Slider::thumbColourId, ThemeColours::electricCyan);
    addAndMakeVisible (*activeStepsSlider);
    printTrace ("  [OK] Active steps slider created\n");
}

void GrooveUI::createSaveButton()
{
    printTrace ("=== CREATING SAVE BUTTON ===\n");
    saveButton = std::make_unique<juce::TextButton> ("Save");
    saveButton->setTooltip ("Save Groove - Save the current groove to the template library for later use");
    saveButton->setColour (juce::TextButton::buttonColourId, ThemeColours::outline.withAlpha (0.8f));
    saveButton->setColour (juce::TextButton::textColourOffId, ThemeColours::textPrimary);
    addAndMakeVisible (*saveButton);
    printTrace ("SUCCESS: Save groove button created\n");
    printTrace ("SUCCESS: Save button created successfully\n");
}

//==============================================================================
void GrooveUI::updateScaleButtonText()
{
    // Does nothing until the scale button exists, and nothing once the destructor has cleared
    // processorRef.
    if (scaleButton == nullptr || processorRef == nullptr)
        return;

    scaleButton->setButtonText (getWindowScaleChoiceFor (processorRef->pluginScale).text);
}

void GrooveUI::initializeBlockControls()
{
    printTrace ("GrooveUI::initializeBlockControls - Pure Reactive Implementation\n");
    printTrace ("GrooveUI::initializeBlockControls - Reactive panel created\n");
}

//==============================================================================
void GrooveUI::mouseDown (const juce::MouseEvent& e)
{
    // Bounds are in the panel's coordinates, and getEventRelativeTo shifts the event into the
    // grid's coordinates. For example, with the grid at x = 100, a press at x = 150 arrives at the
    // grid as x = 50.
    if (grooveEditor != nullptr && grooveEditor->getBounds().contains (e.getPosition()))
        grooveEditor->mouseDown (e.getEventRelativeTo (grooveEditor.get()));
}

void GrooveUI::mouseDrag (const juce::MouseEvent& e)
{
    if (grooveEditor != nullptr && grooveEditor->getBounds().contains (e.getPosition()))
        grooveEditor->mouseDrag (e.getEventRelativeTo (grooveEditor.get()));
}

void GrooveUI::mouseUp (const juce::MouseEvent& e)
{
    if (grooveEditor != nullptr && grooveEditor->getBounds().contains (e.getPosition()))
        grooveEditor->mouseUp (e.getEventRelativeTo (grooveEditor.get()));
}

void GrooveUI::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Holds a reference to the callback member, so the callback that is set when the double-click
    // happens is the one called.
    struct Reset
    {
        ParameterKnob* knob;
        float defaultValue;
        std::function<void (float)>& request;
    };
    // The defaults 0, 100 and 0 match the value fields of swingSetup, velocityDepthSetup and
    // magnetismSetup.
    const Reset resets[] = { { swingKnob.get(), 0.0f, onSwingChangeRequested },
                             { velocityDepthKnob.get(), 100.0f, onVelocityDepthChangeRequested },
                             { magnetismKnob.get(), 0.0f, onBeatMagnetismChangeRequested } };

    for (const auto& reset : resets)
    {
        // The first knob whose bounds contain the point is reset; the return below means at most
        // one knob is reset per double-click.
        if (reset.knob == nullptr || ! reset.knob->getBounds().contains (e.getPosition()))
            continue;

        // A real change has already been reported once through the knob's own callback.
        reset.knob->setValue (reset.defaultValue, true);
        // The request is sent the default directly, in addition to whatever the knob's own
        // callback reported.
        if (reset.request)
            reset.request (reset.defaultValue);
        return;
    }
}

bool GrooveUI::isBrowserOpen()
{
    // Also true while the overlay is closing, as long as findOn still finds it on the panel.
    return PresetBrowserOverlay::findOn (*this) != nullptr;
}

bool GrooveUI::keyPressed (const juce::KeyPress& key)
{
    printTrace ("=== GrooveUI::keyPressed: %s ===\n", key.getTextDescription().toRawUTF8());

    // The keys the browser leaves are not the panel's: an undo now would change
    // the groove under the open browser. They travel on to the host.
    if (isBrowserOpen())
    {
        printTrace ("GrooveUI: Preset browser open - key left to the host\n");
        return false;
    }

    // Returns false when the request is empty, so the key is not consumed and can travel on to the
    // editor window.
    const auto runRequest = [this] (const std::function<void()>& request, const char* done)
    {
        if (! request)
            return false;
        request();
        printTrace ("%s", done);
        // An undo or redo may have brought back another velocity pattern.
        showSelectedVelocityPattern();
        return true;
    };

    // getHistoryKey maps the key to one of four cases; both redo keys call the same
    // onRedoRequested.
    switch (getHistoryKey (key))
    {
        case HistoryKey::undo:
            printTrace ("GrooveUI: Command+Z detected - calling onUndoRequested\n");
            if (runRequest (onUndoRequested, "GrooveUI: Undo callback completed\n"))
                return true;
            break;
        case HistoryKey::redoShiftZ:
            printTrace ("GrooveUI: Command+Shift+Z detected - calling onRedoRequested\n");
            if (runRequest (onRedoRequested, "GrooveUI: Redo callback completed\n"))
                return true;
            break;
        case HistoryKey::redoY:
            printTrace ("GrooveUI: Command+Y detected - calling onRedoRequested\n");
            if (runRequest (onRedoRequested, "GrooveUI: Redo callback completed\n"))
                return true;
            break;
        case HistoryKey::none:
            break;
    }

    // Also a matched key whose request is empty: the editor window then handles it.
    printTrace ("GrooveUI: Key not handled, returning false\n");
    // Returning false lets JUCE pass the key on to the parent component and then to the host.
    return false;
}
