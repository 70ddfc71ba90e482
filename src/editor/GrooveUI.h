#pragma once

#include <JuceHeader.h>

#include "editor/BrowserTriggerComboBox.h"
#include "editor/MenuChoiceComboBox.h"
#include "editor/GrooveUILayout.h"
#include "editor/ScopedRegistrations.h"
#include "widgets/GrooveEditorHost.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TactwrightAudioProcessor;
class ActiveStepsSlider;
class PresetBrowserDataProvider;
class BlockMessage;
class DragButton;
class FileDropZone;
class GrooveEditor;
class GroupedBlockMicrotimingPanel;
class ParameterKnob;

/** The name the save dialog suggests: "My_Groove_" and the local date and
    time as in My_Groove_20250131_154502. */
juce::String makeDefaultGrooveName (const juce::Time& time);

/** The main panel: the one component that fills the editor window and holds
    every control of the interface — the four groove selectors and the action
    buttons of the header, the swing, velocity-depth and magnetism knobs, the
    active-steps slider, the external MIDI output controls, the step grid,
    the drop zone, the microtiming panel and the MIDI drag-out button.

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
    the header's buttons in GrooveUIActions.cpp; the save dialog and the
    notices in GrooveUIDialogs.cpp; the external MIDI output controls in
    GrooveUIMidiOutput.cpp; dropped files in GrooveUIImport.cpp; the
    grouped-block bridge in GrooveUIBlocks.cpp.

    The panel owns the dialog and the notices it opens: they close with it,
    and a dialog answered after the panel is gone does nothing.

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
    /** Adds a dropped MIDI file to the library; whether that succeeded. */
    std::function<bool (const juce::File& midiFile)> onMidiImportRequested;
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
    /** Ctrl+Z undo, Ctrl+Shift+Z and Ctrl+Y redo, through the request callbacks;
        no key at all while the preset browser is open over the panel. */
    bool keyPressed (const juce::KeyPress&) override;
    /** Whether the preset browser is open over the panel (also while it closes):
        the panel and the window behind it then act on no key. */
    bool isBrowserOpen();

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
    /** The MIDI output controls show the processor's device, switch, channel
        and base note as they are now (the host may have closed the device),
        without notification. */
    void syncMidiOutputControls();
    /** The step grid re-reads the live groove now. */
    void refreshGrooveEditor();
    /** Throttled grid refresh, slider and repaint, after an action that changed the groove. */
    void refreshUI();
    /** A template was loaded into the live groove: the selector names it, the
        grid re-reads it, both block panels drop their block and the slider
        follows the groove. */
    void handleTemplateChanged();

    //==============================================================================
    // Selectors

    void comboBoxChanged (juce::ComboBox*) override;
    void setSuppressSelectionCallbacks (bool suppress);
    /** Groove A names the groove the processor plays, without notification: its
        item, or its name alone when no item carries it (the start-up groove, a
        restored edit, a combination another instance made). The one way the
        panel names the current groove. */
    void showCurrentTemplate();
    /** The velocity pattern selector shows the processor's pattern, without
        notification, and nothing when the processor names none: after an undo
        or redo brought another groove back, choosing a pattern, or "None",
        must apply it. */
    void showSelectedVelocityPattern();
    void setSelectedGroove2 (const juce::String& name);
    void setSelectedCombinationMethod (int itemId);
    /** Selects the template by its text without touching the suppression flag; its tooltip becomes the name. */
    void selectTemplateInSelector (const juce::String& name);
    /** Groove B and the combination method as the processor stores them. */
    void restoreSecondaryGrooveState();
    bool areSelectionCallbacksSuppressed() const noexcept { return suppressSelectionCallbacks; }

    /** A name chosen in the preset browser opened by one of the four
        selectors: the selector shows it, and the choice goes where that
        selector's choices go (a template load, a velocity pattern, the stored
        Groove B or combination method). */
    void handleBrowserSelection (juce::ComboBox& selector, const juce::String& chosenText);

    // The list fills. None of them loads anything or notifies: Groove A shows
    // the processor's current template (its name alone when no item carries
    // it), Groove B the stored second groove.

    /** Groove A and Groove B together, categories in the full order. */
    void populateTemplateSelector();
    /** Groove B alone: "None", then the templates with the user's categories last. */
    void populateGroove2Selector();
    /** Groove A alone, with the user's categories last. */
    void refreshTemplateList();
    /** "None", then the velocity patterns by category. */
    void refreshVelocityPatternList();
    /** The fourteen combination methods under their three headings; nothing selected. */
    void populateCombinationMethods();
    /** Both template lists, after the library changed. */
    void refreshTemplateLists();

    /** Combine is enabled when Groove A, a Groove B other than "None" and a method are chosen. */
    void updateCombineButtonState();
    /** Loads the template Groove A shows, puts the knobs to neutral and empties both block panels. */
    void handleTemplateSelection();
    /** Swing 0, velocity depth 100, magnetism 0, without notification. */
    void resetParameterKnobsToNeutral();
    /** Shown again: the knobs, slider, Groove A, velocity pattern and grid follow the processor. */
    void visibilityChanged() override;

    //==============================================================================
    // Header buttons

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}

    /** Combines Groove A with Groove B by the chosen method; the combined
        groove becomes the current template. */
    void performGrooveCombination();
    /** Loads "Straight" and puts every control and the grouped blocks back to their defaults. */
    void handleClearGroove();
    /** Humanises the groove with the fixed Infectify settings. */
    void handleInfectifyButtonClicked();

    /** The window scale menu: 100 %, 75 % and 50 %, the current one ticked. */
    juce::PopupMenu createScaleMenu() const;
    void showScaleMenu();
    /** The chosen item of the scale menu (0: dismissed, nothing happens). */
    void handleScaleMenuResult (int itemId);

    //==============================================================================
    // Save dialog and notices

    /** Opens the save dialog (name and category), or brings an open one to the front. */
    void openSaveDialog();
    /** The save dialog's answer: 1 saves under the trimmed name (a fresh
        default for a blank one) and the chosen category, anything else
        cancels. Closes the dialog; does nothing when none is open. */
    void handleSaveDialogResult (int result);
    /** Saves a copy of the playing groove into the library and the preset
        folder, then selects and loads it; a failure shows "Save Error". */
    void saveGrooveToLibrary (const juce::String& name, const juce::String& category);
    void showSaveErrorAlert (const juce::String& message);

    juce::AlertWindow* getSaveDialog() const noexcept { return saveDialog.get(); }
    /** The warning the panel shows (an import or save that failed), or null. */
    juce::AlertWindow* getNotice() const noexcept { return notice.get(); }

    //==============================================================================
    // Dropped files

    /** A file dropped on the drop zone: a MIDI or an audio file is imported,
        anything else ignored. */
    void handleDroppedFile (const juce::File& file);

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

private:
    // Construction steps
    void createHeaderControls();
    void createParameterKnobs();
    void createActiveStepsSlider();
    void createSaveButton();
    void createMidiOutputControls();
    void populateMidiDeviceSelector();
    /** The device selector names the processor's open device, or "None". */
    void showOpenMidiDevice();
    void setupEventListeners();
    void connectBrowserTriggers();
    void setupActiveStepsSlider();
    void initializeComponentPropertiesSafely();

    // The microtiming panel's reports
    void microtimingParametersChanged (int blockId, int divisions, float tension, float rotation);
    void microtimingAllParametersChanged (int blockId, int divisions, float tension, float rotation, float gate,
                                          float fade, int envelopeType);
    void microtimingBlockStateChanged (bool hasBlock);
    void microtimingGestureStarted();
    void microtimingGestureEnded();

    /** The one way the panel suppresses its selection callbacks: while one
        lives, around a fill or a selection of its own. They are on again
        when it goes. */
    class SuppressedSelections
    {
    public:
        explicit SuppressedSelections (GrooveUI& p) : panel (p) { panel.setSuppressSelectionCallbacks (true); }
        ~SuppressedSelections() { panel.setSuppressSelectionCallbacks (false); }

        /** Names the item of the text in the selector (selectItemByText) with the
            panel's callbacks suppressed meanwhile; false when the selector is
            absent or holds no such item. */
        static bool selectItemByText (GrooveUI& panel, juce::ComboBox* selector, const juce::String& text);

    private:
        GrooveUI& panel;
        JUCE_DECLARE_NON_COPYABLE (SuppressedSelections)
    };
    /** Groove B shows the stored second groove, or nothing, without notification. */
    void showStoredGroove2();
    /** What a change of Groove A asks for: the template it shows is loaded. */
    void requestTemplateShownInSelector();
    /** Opens the preset browser over the panel for the selector. */
    void openBrowser (juce::ComboBox& selector, std::unique_ptr<PresetBrowserDataProvider> provider);

    void importDroppedMidiFile (const juce::File& file);
    void importDroppedAudioFile (const juce::File& file);

    /** Shows a warning with one "OK" button, replacing one still open. */
    void showNotice (const juce::String& title, const juce::String& message);
    /** Closes the save dialog and the notice; an answer due later finds them gone and does nothing. */
    void closeDialogs();

    void handleBlockCreated (const BlockMessage&);
    void handleBlockUpdated (const BlockMessage&);
    void handleBlockDeleted (const BlockMessage&);
    /** Shows the store's values of a block in the panels that show the block, where they differ. */
    void showRestoredBlockValues (int blockId);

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

    // External MIDI output: device, on/off, channel and base note, right of the knobs.
    std::unique_ptr<MenuChoiceComboBox> midiDeviceSelector;
    std::unique_ptr<juce::ToggleButton> midiOutputToggle;
    std::unique_ptr<juce::Slider> midiChannelSlider;
    std::unique_ptr<juce::Slider> midiBaseNoteSlider;
    std::unique_ptr<juce::Label> midiOutputLabel;
    std::unique_ptr<juce::Label> midiChannelLabel;
    std::unique_ptr<juce::Label> midiBaseNoteLabel;
    juce::uint32 shownMidiDeviceChanges = 0; // the processor's count of device changes the selector shows

    // Windows the panel opens; entered modally without deleting themselves,
    // closed by the panel at the latest when it goes.
    std::unique_ptr<juce::AlertWindow> saveDialog;
    std::unique_ptr<juce::AlertWindow> notice;

    // Registrations with the processor: they end with the panel, also when
    // its constructor throws after making them.
    ScopedChangeListener processorChanges;
    ScopedBlockMessageListener blockMessages;

    // Open while a control of the microtiming panel is dragged; ends with the panel at the latest.
    std::optional<LiveGrooveEditor::UndoGesture> microtimingGesture;

    juce::TooltipWindow tooltipWindow;
    bool suppressSelectionCallbacks = true;
    std::atomic<bool> safeToProcess { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrooveUI)
};
