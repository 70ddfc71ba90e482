#pragma once

#include <JuceHeader.h>

#include "library/TemplateLibrary.h"
#include "library/VelocityPatterns.h"
#include "model/LiveGrooveEditor.h"
#include "processor/ExternalMidiOutput.h"
#include "processor/GrooveChange.h"
#include "processor/LifetimeGuard.h"
#include "processor/LockedValue.h"
#include "processor/PlaybackTimeline.h"
#include "processor/StepGridDragState.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** The plug-in's host-facing audio processor: a stereo instrument with MIDI in
    and out that plays the current groove as MIDI in time with the host.

    It builds and owns the whole engine (template library, velocity patterns,
    live editor, external MIDI output), saves and restores the host state, and
    tells the editor window about changes through its change broadcast and
    GrooveChangeMessages.

    Threads: processBlock() runs on the host's audio thread; everything else on
    the message thread, except that a host may construct, prepare, save,
    restore and destroy the processor on a thread of its own while JUCE runs
    the plug-in's message loop (its posted calls and one-shots) on another, as
    JUCE's VST3 client on Linux does until an editor opens. The values the
    threads share are atomics or locked; the external MIDI output device is
    handed over through ExternalMidiOutput; the destructor waits for a posted
    call or one-shot that is running. */
class TactwrightAudioProcessor : public juce::AudioProcessor,
                                 public juce::ChangeBroadcaster
{
public:
    /** Opens the system's MIDI outputs. */
    TactwrightAudioProcessor();
    /** Opens the MIDI outputs of the given device list (tests supply their own). */
    explicit TactwrightAudioProcessor (std::unique_ptr<MidiOutputDevices> midiOutputDevices);
    ~TactwrightAudioProcessor() override;

    //==============================================================================
    // juce::AudioProcessor

    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    /** Writes the "TactwrightState" tree; leaves the block untouched until the
        processor is ready to save: after a restore, the first change of the
        user's (to the groove: an edit, a knob, the active steps, a pattern, a
        template, a block, the division, Infectify, an undo; or Groove B, the
        combination method, the window scale, the MIDI output settings), or
        1000 ms after the first prepareToPlay. An untouched instance thus saves
        nothing at first. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Restores a "TactwrightState" tree and rebuilds the live groove from it. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Engine and state, for the editor window

    LiveGrooveEditor* getLiveGrooveEditor() const noexcept { return liveGrooveEditor.get(); }
    VelocityPatterns* getVelocityPatterns() const noexcept { return velocityPatterns.get(); }
    TemplateLibrary& getTemplateLibrary() noexcept { return templateLibrary; }

    juce::String getCurrentTemplateName() const { return currentTemplate.get(); }
    juce::String getSelectedVelocityPattern() const { return selectedVelocityPattern.get(); }
    juce::String getSelectedGroove2() const { return selectedGroove2.get(); }
    juce::Array<PatternCategory> getCategorizedVelocityPatterns() const;
    /** The live editor's published groove, or null. */
    GrooveTemplate* getCurrentGroove() const;

    /** The timing division the live groove is laid out on. */
    int getTimingParadigm() const noexcept { return timingParadigm.load(); }

    /** The host's transport as the last audio block saw it. */
    bool isTransportPlaying() const noexcept { return isPlaying.load(); }
    double getPositionInSixteenths() const noexcept { return pos16.load(); }

    /** The same values under the names the editor window uses for them. */
    bool hostIsPlaying() const noexcept { return isPlaying.load(); }
    double hostPositionSixteenths() const noexcept { return pos16.load(); }
    std::atomic<int>& midiOutputChannel() noexcept { return midiChannel; }
    std::atomic<int>& midiOutputBaseNote() noexcept { return baseNote; }

    /** The host tempo of the last audio block (traced on every call). */
    double getCurrentBPM() const;
    /** The first rate above 8000 Hz of the host's, the one given to
        prepareToPlay and the one the audio thread last saw; else 48000. */
    double getCurrentSampleRate() const;

    /** Snaps the editor window's scale to 0.5, 0.75 or 1.0 (anything that is not
        a number becomes 1.0), a choice of the user's that the host state keeps
        (openSaveGate()), and sends a plain change message. */
    void setPluginScale (float scale);
    static float snapPluginScale (float scale) noexcept;

    /** Registers the main panel as the live editor's block-message listener. */
    void setBlockMessageListener (juce::MessageListener* listener);

    //==============================================================================
    // Library grooves (message thread)

    /** Puts the library's template of this name into the live editor, on the
        template's own timing division, and makes it the current template;
        false when the library has no such template or the live editor cannot
        take it. */
    bool loadTemplate (const juce::String& name);
    /** Every library name, sorted. */
    juce::StringArray getAvailableTemplates() const;
    /** The library's category of a name ("User Creations" for an unknown one). */
    juce::String getTemplateCategory (const juce::String& name) const;
    /** The library's own template of the name, or null. */
    GrooveTemplate* getTemplate (const juce::String& name);

    /** Rewrites the live groove's velocities from a velocity pattern (an id or
        a display name); "None" sets them all to 0.8 and clears the groove's
        pattern. One step of the undo history after the ones before it
        (LiveGrooveEditor::applyVelocityPattern). An unknown pattern changes
        nothing. */
    void applyVelocityPattern (const juce::String& pattern);
    /** Remembers Groove B for combination, a choice of the user's that the
        host state keeps (openSaveGate()). */
    void setSelectedGroove2 (const juce::String& name);
    /** Remembers the combination method (1..14) the user chose, as the host state keeps it. */
    void setSelectedCombinationMethod (int method);

    /** Combines two library grooves by a method (1 to 14, any other number
        mixes them equally), stores the result in the library under
        makeCombinedGrooveName and makes it the live groove, on Groove A's
        timing division. Failures only log. */
    void combineGrooves (const juce::String& nameA, const juce::String& nameB, int method);
    juce::String makeCombinedGrooveName (const juce::String& nameA, const juce::String& nameB, int method) const;

    /** Stores a copy of the groove in the library under "category - name",
        writes it as a preset file and sends LibraryChanged. A failure to write
        the file is thrown as a std::runtime_error after the library copy and
        the notification; other failures pass on as std::exceptions. */
    void saveCustomGroove (const juce::String& name, const juce::String& category, const GrooveTemplate& groove);
    /** Names the live groove after the library entry it was just saved as
        (GroovePresetFormat::libraryKey): the current template that the host
        state stores and Groove A shows. The groove, its live parameters and
        the undo history stay as they are, since the user hears the same
        groove as before the save; the entry is not loaded again. */
    void adoptSavedGroove (const juce::String& libraryKey);
    /** Writes the groove as a user preset file; the result tells why it failed. */
    juce::Result saveGrooveToDisk (const juce::String& name, const juce::String& category, const GrooveTemplate& groove);

    /** Turns an audio file into a library groove named after the file and
        loads it; false when the library cannot import the file, with
        `whyNot` (when given) set to a sentence for the user. */
    bool importAudioGroove (const juce::File& file, juce::String* whyNot = nullptr);
    /** Adds a standard MIDI file to the library as a groove named after the
        file, without loading it; whether the library took it. Sends
        MidiImported in any case. */
    bool importMidiGroove (const juce::File& file);

    /** The published groove as a standard MIDI file at the current tempo, or
        null when there is no valid groove. */
    std::unique_ptr<juce::MidiFile> createMidiFile() const;
    /** Writes createMidiFile() into the user's temporary export folder and
        returns its full path, or an empty string. The caller deletes the file. */
    juce::String exportMidiToTempFile();

    //==============================================================================
    // Live parameters, steps and history (message thread; none may be called
    // while the caller holds the live editor's lock)

    /** The swing knob, −1..1 (stored as given): re-times the groove from its unmodulated timings. */
    void setSwingAmount (float swing);
    /** The beat magnetism knob, clamped to −1..1. */
    void setBeatMagnetism (float magnetism);
    /** The velocity depth knob, 0..2 (stored as given; 1 keeps the dynamics). */
    void setVelocityDepth (float depth);
    /** Plays the first count steps (the live editor clamps to 1..all steps);
        PatternModified follows from the message thread after the call. */
    void setActiveSteps (int count);

    float getSwingAmount() const;
    float getVelocityDepth() const;
    float getBeatMagnetism() const;
    int getActiveSteps() const;
    /** Steps per bar of the published groove; 16 without one. */
    int getStepsPerBar() const;

    /** One undoable edit of steps (LiveGrooveEditor::editStepsWithUndo),
        published at once. The change is announced unless the editor window's
        step grid is dragging (its drag announces the whole gesture once it
        ends) or no window is open. */
    void editSteps (const std::vector<LiveGrooveEditor::StepEdit>& edits);
    void editStep (int step, float velocity, float timing) { editSteps ({ { step, velocity, timing } }); }

    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;

    //==============================================================================
    // Editing facade: grouped blocks, timing division, nudging, Infectify
    // (message thread). "Plain notice" below means a change broadcast that
    // keeps the last change type.

    /** Publishes the staging groove as it is; plain notice. */
    void commitEdit();
    /** Runs a block request (create, update, delete) as the live editor does;
        the message stays the caller's. Plain notice. */
    void handleBlockMessage (const BlockMessage& message);
    /** A copy of the live editor's grouped blocks. */
    std::vector<GroupedBlock> getGroupedBlocks() const;
    /** Reshapes a block; subdivisions are clamped to 1..1024 here (and by the
        live editor further), tension to −1..1, rotation to 0..1. */
    void updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation);
    /** As above, and gate (10..100), fade (−100..100) and envelope type (0..4). */
    void updateGroupedBlockExtended (int blockId, int subdivisions, float tension, float rotation,
                                     float gate, float fade, int envelopeType);
    /** Removes every grouped block. */
    void clearAllGroupedBlocks();
    /** Humanises the groove as one undoable action (σ in samples); plain notice. */
    void applyInfectify (float swingSigma, float downbeatSigma, float upbeatSigma, float downbeatProbability,
                         float upbeatProbability, float velocityVariation, float intensity);
    /** Lays the live groove out afresh on the division, its grouped blocks
        gone with the old grid, and sends TimingParadigmChanged. */
    void setTimingParadigm (Swingloom::TimingDivision division);
    /** Moves the steps later (or earlier) by a number of samples, counted in
        sixteenth notes at the current tempo, as undoable edits. */
    void nudgeSteps (const std::vector<int>& steps, bool earlier, int samples);

    //==============================================================================
    // Change notifications (any thread)

    /** Stores the type in lastChangeType and sends the change broadcast, which
        reaches the listeners later on the message thread (several sends
        collapse into one delivery). */
    void sendGrooveChangeMessage (int type);
    /** Hands a GrooveChangeMessage to the open editor window's handler: at once
        on the message thread, later through an asynchronous call otherwise. */
    void sendGrooveChangeMessageToEditor (int type);
    /** Sends PatternModified later, from the message thread. */
    void sendPatternModifiedAsync();

    //==============================================================================
    // External MIDI output device (message thread, except sendToMidiOutput).
    // The chosen device is open while the host has the plug-in prepared:
    // releaseResources lets go of it and the next prepareToPlay opens it again.

    /** Closes the chosen device (open, or let go of by the host), clearing its
        name and disabling the output: the user's "None". */
    void closeMidiOutput();
    /** Device names in the system's order, duplicates kept. */
    juce::StringArray getAvailableMidiOutputDevices() const;
    /** Closes the open device and opens the first whose name equals this one;
        midiOutputEnabled tells whether that worked. */
    void setMidiOutputDevice (const juce::String& deviceName);
    /** Opens the first available device when none is chosen yet. */
    void initialiseMidiOutput();
    /** The chosen device's name ("" with none). The message thread and a host
        thread (releaseResources, prepareToPlay) may change it while the window reads it. */
    juce::String getMidiOutputDeviceName() const { return midiOutputDeviceName.get(); }
    /** Counts the changes of the open device: a reader that remembers the
        count knows, without reading the name, whether the device changed. */
    juce::uint32 getMidiOutputDeviceChanges() const noexcept { return midiOutputDeviceChanges.load(); }
    /** Audio thread: hands every event to the open device's sending thread,
        re-channelled and transposed by midiChannel and baseNote. */
    void sendToMidiOutput (const juce::MidiBuffer& buffer) noexcept;

    /** Enables host-state saving: the user changed something of the
        instance's (the groove, a knob, Groove B, the combination method, the
        window scale, the MIDI output's device, switch, channel or base note),
        so the host's next save stores the state. */
    void openSaveGate();

    /** Prints the state of the library, the MIDI groove folders, the theme's
        colours and the live editor. Changes nothing. The first prepareToPlay
        of the process schedules it. */
    void printDiagnosticReport();

    /** Tests only: lets the next prepareToPlay schedule the report again, as
        in a new process, so that a test does not depend on the tests before it. */
    static void forgetDiagnosticReportScheduleForTests() noexcept;

    //==============================================================================
    // Settings the editor window reads and writes directly. A host may save and
    // restore the state on a thread other than the one the editor window and
    // the one-shots run on, and the audio thread reads the MIDI output
    // settings: each is atomic or locked.

    std::atomic<bool> midiOutputEnabled { false };
    std::atomic<int> midiChannel { 1 };  // 1..16; any other value keeps the events' channel
    std::atomic<int> baseNote { 36 };    // 36 leaves the note numbers alone
    LockedValue<juce::String> currentTemplate { "Default" };  // Groove A
    LockedValue<juce::String> selectedVelocityPattern;
    LockedValue<juce::String> selectedGroove2;                // Groove B
    std::atomic<int> selectedCombinationMethod { 0 };
    std::atomic<double> sampleRate { 48000.0 };      // given to the last prepareToPlay
    std::atomic<double> currentBPM { 120.0 };        // host tempo of the last audio block
    std::atomic<int> activeNumSteps { 64 };
    std::atomic<float> pluginScale { 1.0f };         // 0.5, 0.75 or 1.0
    std::atomic<int> lastChangeType { PatternModified };
    std::atomic<int> timingParadigm { Swingloom::Sixteenths };  // the live groove's timing division
    std::atomic<bool> grooveModified { false };                 // the live groove was edited since its load

private:
    /** Sets the live editor's and the library's callbacks to send change messages. */
    void setupSystemCallbacks();
    void initialiseSystem();

    // The device operations under midiDeviceLock (held by the caller of the *Locked ones).
    void closeMidiOutputLocked();
    void setMidiOutputDeviceLocked (const juce::String& deviceName);
    /** Opens the device of that name in place of the open one and names it; false
        (with a trace line) when the system has no such device or it cannot be opened. */
    bool openMidiOutputLocked (const juce::String& deviceName);
    /** releaseResources: lets go of the open device, which stays the chosen one. */
    void releaseMidiOutput();
    /** prepareToPlay: opens the chosen device again after a release, or closes it. */
    void reopenMidiOutput();

    /** Lays the live groove out on a timing division and keeps timingParadigm
        equal to it, so that the host state saves the grid the groove plays on. */
    void switchTimingDivision (Swingloom::TimingDivision division);
    /** Makes timingParadigm the live editor's division, which a load, a restore
        or an undo may have changed; true when it changed. */
    bool followLiveDivision();
    /** Makes selectedVelocityPattern name the published groove's pattern
        ("None" included), which an undo or redo may have brought back: empty
        for a groove that none has shaped. */
    void followLivePattern();

    /** The open editor window's view of its step grid, or null when no window
        that reports one is open. */
    const StepGridDragState* findStepGridDragState() const;

    /** A weak reference for posted calls and one-shots, which must do nothing
        once the processor is gone: they pin the processor while they run, and
        the destructor waits for one that is running. */
    LifetimeGuard<TactwrightAudioProcessor>::Reference weakThis() const { return lifetime.reference(); }

    /** The restore of a readable "TactwrightState" tree. */
    void restoreState (const juce::ValueTree& state);
    /** Rebuilds the live groove from the per-step properties of a state. */
    void restoreCustomGroove (const juce::ValueTree& state, int activeSteps);
    /** A state that is not a readable tree: a legacy one is ignored, anything
        else resets the timing division. */
    void restoreUnreadableState (const void* data, int sizeInBytes);

    //==============================================================================
    LifetimeGuard<TactwrightAudioProcessor> lifetime { *this };

    std::atomic<bool> stateRestored { false };     // set by every restore
    std::atomic<bool> readyToSaveState { false };  // gate of getStateInformation

    TemplateLibrary templateLibrary;
    std::unique_ptr<LiveGrooveEditor> liveGrooveEditor;
    std::unique_ptr<VelocityPatterns> velocityPatterns;

    // Written by the audio thread for the rest of the system.
    std::atomic<double> pos16 { 0.0 };               // host position in sixteenth notes
    std::atomic<bool> isPlaying { false };           // play state of the last block that had a position
    std::atomic<double> processSampleRate { 48000.0 };

    // Audio thread only: where playback stands between blocks.
    PlaybackTimeline playbackTimeline;

    /** Bytes of MIDI the busiest block can hand back: three-byte events, each
        stored by a juce::MidiBuffer with its time and size. */
    static constexpr size_t busiestBlockMidiBytes
        = (size_t) PendingNoteOffs::maxEventsPerBlock * (sizeof (juce::int32) + sizeof (juce::uint16) + 3);
    /** Reserved by prepareToPlay: twice the busiest block's bytes (about
        110 KB), room for the host's incoming events beside the block's own.
        Its storage goes to the host's buffer (see giveRoomForBusiestBlock). */
    juce::MidiBuffer reservedMidi;
    juce::uint8* reservedStorage = nullptr; // the storage prepareToPlay reserved, wherever it is now
    /** Audio thread: unless the host's buffer already holds the reserved
        storage, copies the host's events into it and swaps it into the host's
        buffer, however much room that buffer had (its own storage stays here
        in exchange), so that writing the block allocates nothing. A host
        reuses its buffer from block to block, so this happens once after each
        prepareToPlay; a host that alternates between buffers gets the reserve
        in the first one only. More than about 110 KB of incoming events in
        that block would make the copy grow the reserve on the audio thread. */
    void giveRoomForBusiestBlock (juce::MidiBuffer& midi) noexcept;

    std::unique_ptr<MidiOutputDevices> midiOutputDevices;
    // Serialises the device operations of the message thread and the host's
    // thread; never taken by the audio thread.
    std::mutex midiDeviceLock;
    ExternalMidiOutput midiOutput;
    LockedValue<juce::String> midiOutputDeviceName;
    std::atomic<juce::uint32> midiOutputDeviceChanges { 0 }; // counted after each change of the name

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TactwrightAudioProcessor)
};
