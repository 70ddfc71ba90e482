#pragma once

#include <JuceHeader.h>

#include "editor/BrowserTriggerComboBox.h"
#include "editor/GrooveUILayout.h"
#include "editor/ScopedRegistrations.h"
#include "widgets/GrooveEditorHost.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TactwrightAudioProcessor;
class ActiveStepsSlider;
class BlockMessage;
class DragButton;
class FileDropZone;
class GrooveEditor;
class GroupedBlockMicrotimingPanel;
class ParameterKnob;

/** The main panel: the one component that fills the editor window and holds
    every control of the interface — the four groove selectors and the action
    buttons of the header, the swing, velocity-depth and magnetism knobs, the
    active-steps slider, the step grid, the drop zone, the microtiming panel
    and the MIDI drag-out button.

    It is always laid out at its native 1200 x 700 (getGrooveUILayout) and
    shown scaled by the window's transform. It asks for processor work through
    the ten request callbacks below, which the editor window fills; grouped
    blocks, and the actions of the header, go to the processor directly. It
    follows the processor through three channels: the change broadcast (by
    the stored change type), the live editor's posted block notifications, and
    a 33 ms timer that keeps the knobs, the undo state and the playhead in step.

    Its registrations with the processor end with it, also when its
    constructor throws. The code is split by concern: construction, mouse and
    keys in GrooveUI.cpp; layout and painting in GrooveUIPaint.cpp; knobs and
    the active-steps slider in GrooveUIControls.cpp; notifications, timer and
    refreshes in GrooveUINotifications.cpp; selectors in GrooveUISelectors.cpp;
    the header's buttons in GrooveUIActions.cpp; the grouped-block bridge in
    GrooveUIBlocks.cpp.

    Message thread only. */
class GrooveUI : public juce::Component,
                 public juce::MessageListener,
                 public juce::ComboBox::Listener,
                 public juce::ChangeListener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener,
                 public juce::TextEditor::Listener,
                 public juce::Timer,
                 public GrooveEditorHost
{
public:
    //==============================================================================
    // Requests the editor window answers; an empty one is simply not called.

    std::function<void (const juce::String& templateName)> onTemplateChangeRequested;
    std::function<void (const juce::String& patternId)> onVelocityPatternRequested;
    /** Swing knob value, −1..1. */
    std::function<void (float swing)> onSwingChangeRequested;
    /** Velocity depth knob value in percent, 0..200. */
    std::function<void (float depthPercent)> onVelocityDepthChangeRequested;
    /** Beat magnetism knob value, −1..1. */
    std::function<void (float magnetism)> onBeatMagnetismChangeRequested;
    std::function<void (int steps)> onActiveStepsChangeRequested;
    std::function<void()> onUndoRequested;
    std::function<void()> onRedoRequested;
    std::function<void (const juce::File& midiFile)> onMidiImportRequested;
    /** 1.0, 0.75 or 0.5. */
    std::function<void (float scale)> onPluginScaleChangeRequested;

    /** Builds every child, registers with the processor and starts the timer.
        Throws on (and prints) any exception; the processor is not owned and
        must outlive the panel. */
    explicit GrooveUI (TactwrightAudioProcessor& processor);
    ~GrooveUI() override;

    /** Empties the ten request callbacks. */
    void clearRequestCallbacks();

    //==============================================================================
    // Frame

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    /** Mouse events on the panel's own area inside the step grid's bounds go to the grid. */
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    /** A double-click on a knob's bounds puts it back to its default and reports it. */
    void mouseDoubleClick (const juce::MouseEvent&) override;
    /** Ctrl+Z undo, Ctrl+Shift+Z and Ctrl+Y redo, through the request callbacks. */
    bool keyPressed (const juce::KeyPress&) override;

    /** The scale button shows the processor's stored window scale. */
    void updateScaleButtonText();
    /** The editor window's hook after building the panel; only traces. */
    void initializeBlockControls();

    /** The layout resized() applies, for the panel's size and the microtiming panel's state. */
    GrooveUILayout getLayout() const;

    //==============================================================================
    // Knobs and the active-steps slider

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override {}
    void sliderDragEnded (juce::Slider*) override {}
    /** The slider's range follows a new timing division; the count is clamped into it. */
    void updateActiveStepsSliderForTimingParadigm();
    /** Ranges the slider over the live groove's steps (steps per bar × bars)
        and shows the live active count, without notification. */
    void updateActiveStepsSliderFromGroove();

    //==============================================================================
    // Notifications, timer and refreshes

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** The live editor's block notifications. */
    void handleMessage (const juce::Message&) override;
    void timerCallback() override;

    /** The step grid re-reads the live groove, at most once per 33 ms in the process. */
    void refreshGrooveDisplay();
    /** The knobs show the live editor's swing, velocity depth and magnetism. */
    void updateParameterControls();
    /** Traces whether the live editor can undo and redo. */
    void updateUndoRedoButtons();
    /** The step grid re-reads the live groove now. */
    void refreshGrooveEditor();
    /** Throttled grid refresh, slider and repaint, after an action that changed the groove. */
    void refreshUI();
    void syncActiveStepsSlider();
    /** A template was loaded into the live groove: the selector names it, the
        grid re-reads it, both block panels drop their block and the slider
        follows the groove. */
    void handleTemplateChanged();

    //==============================================================================
    // Selectors

    void comboBoxChanged (juce::ComboBox*) override;
    void setSuppressSelectionCallbacks (bool suppress);
    void setSelectedTemplate (const juce::String& name);
    void setSelectedGroove2 (const juce::String& name);
    void setSelectedCombinationMethod (int itemId);
    /** Selects the template by its text without touching the suppression flag; its tooltip becomes the name. */
    void selectTemplateInSelector (const juce::String& name);
    /** Groove B and the combination method as the processor stores them. */
    void restoreSecondaryGrooveState();
    bool areSelectionCallbacksSuppressed() const noexcept { return suppressSelectionCallbacks; }

    //==============================================================================
    // Header buttons

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}

    void textEditorReturnKeyPressed (juce::TextEditor&) override {}
    void textEditorFocusLost (juce::TextEditor&) override {}

    //==============================================================================
    // Grouped-block bridge (GrooveEditorHost)

    void createGroupedBlockFromSelection() override;
    void updateSelectionState (const std::vector<int>& selectedSteps) override;
    void showBlockInMicrotimingPanel (const GroupedBlock& block) override;
    void clearMicrotimingPanel() override;
    /** Hands a block request to the processor at once, then deletes it. */
    void sendBlockMessage (std::unique_ptr<BlockMessage> message);

    //==============================================================================
    // Children, for the editor window and tests

    GrooveEditor* getStepGrid() const noexcept { return grooveEditor.get(); }
    GroupedBlockMicrotimingPanel* getMicrotimingPanel() const noexcept { return groupedBlockMicrotimingPanel.get(); }
    ActiveStepsSlider* getActiveStepsSlider() const noexcept { return activeStepsSlider.get(); }
    juce::TextButton* getScaleButton() const noexcept { return scaleButton.get(); }
    juce::TextButton* getSaveButton() const noexcept { return saveButton.get(); }
    bool isSafeToProcess() const noexcept { return safeToProcess; }

private:
    // Construction steps
    void createHeaderControls();
    void createParameterKnobs();
    void createActiveStepsSlider();
    void createSaveButton();
    void createMidiOutputControls();
    void setupEventListeners();
    void setupActiveStepsSlider();
    void initializeComponentPropertiesSafely();

    // The microtiming panel's reports
    void microtimingParametersChanged (int blockId, int divisions, float tension, float rotation);
    void microtimingAllParametersChanged (int blockId, int divisions, float tension, float rotation, float gate,
                                          float fade, int envelopeType);
    void microtimingBlockStateChanged (bool hasBlock);

    /** Names the item by its text, without notification and with the selection callbacks suppressed. */
    bool selectWithCallbacksSuppressed (juce::ComboBox& box, const juce::String& name);

    void handleBlockCreated (const BlockMessage&);
    void handleBlockUpdated (const BlockMessage&);
    void handleBlockDeleted (const BlockMessage&);

    /** The grid's display cache is stale: recompute it on the next paint. */
    void markStepGridDirty();
    MicrotimingPanelState getMicrotimingPanelState() const;

    //==============================================================================
    std::unique_ptr<ActiveStepsSlider> activeStepsSlider;
    TactwrightAudioProcessor* processorRef = nullptr;
    std::unique_ptr<GrooveEditor> grooveEditor;

    std::unique_ptr<BrowserTriggerComboBox> grooveTemplateSelector;
    std::unique_ptr<BrowserTriggerComboBox> velocityPatternSelector;
    std::unique_ptr<BrowserTriggerComboBox> groove2Selector;
    std::unique_ptr<BrowserTriggerComboBox> combinationSelector;
    std::unique_ptr<juce::TextButton> combineButton;
    std::unique_ptr<juce::TextButton> clearButton;
    std::unique_ptr<juce::TextButton> infectifyButton;
    std::unique_ptr<juce::TextButton> scaleButton;

    std::unique_ptr<ParameterKnob> swingKnob;
    std::unique_ptr<ParameterKnob> velocityDepthKnob;
    std::unique_ptr<ParameterKnob> magnetismKnob;

    std::unique_ptr<DragButton> midiExportButton;
    std::unique_ptr<FileDropZone> fileDropZone;
    std::unique_ptr<GroupedBlockMicrotimingPanel> groupedBlockMicrotimingPanel;
    std::unique_ptr<juce::TextButton> saveButton;

    // External MIDI output: built, but given no place in the layout.
    std::unique_ptr<juce::ComboBox> midiDeviceSelector;
    std::unique_ptr<juce::ToggleButton> midiOutputToggle;
    std::unique_ptr<juce::Slider> midiChannelSlider;
    std::unique_ptr<juce::Slider> midiBaseNoteSlider;
    std::unique_ptr<juce::Label> midiOutputLabel;
    std::unique_ptr<juce::Label> midiChannelLabel;
    std::unique_ptr<juce::Label> midiBaseNoteLabel;

    // Registrations with the processor: they end with the panel, also when
    // its constructor throws after making them.
    ScopedChangeListener processorChanges;
    ScopedBlockMessageListener blockMessages;

    juce::TooltipWindow tooltipWindow;
    bool suppressSelectionCallbacks = true;
    std::atomic<bool> safeToProcess { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrooveUI)
};
