#pragma once

#include <JuceHeader.h>

#include "model/BlockManager.h"
#include "model/BlockMessage.h"
#include "model/GrooveTemplate.h"
#include "model/GrooveTemplateManager.h"
#include "model/PendingNoteOffs.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The editing engine every change of the current groove goes through, while
    the host's audio thread keeps playing it.

    Edits are made in the template manager's staging template and published at
    the end of each operation; the live parameters (swing, beat magnetism,
    velocity depth) are re-applied to the staging template where an operation
    says so. Undoable step edits are recorded as GrooveCommands in the undo
    manager, one step of its history per user gesture (UndoGesture). The
    audio thread calls only generateMidiGrooveFromProcessor(),
    renderPendingNoteOffs(), flushPendingNoteOffs() and
    endSoundingNotesAtNextBlock(); everything else runs on the message thread.

    Locks, and the order in which they are taken everywhere:
      1. the live editor's lock (getLock()): held by every editing operation from
         its first change to its publish, and by callers that edit the staging
         template themselves;
      2. the block store's read-write lock: taken and released inside, never
         held while another lock is taken;
      3. the template manager's lock: held while the staging buffer is chosen
         and for the whole of a publish;
      4. a template's own lock: per access; a copy of one template into another
         holds the source's, releases it, then takes the destination's.
    The audio thread takes none of them: it plays the frozen copy of the
    published groove that the template manager hands over at each publish.
    No editing operation takes the processor's callback lock
    (juce::AudioProcessor::getCallbackLock) either: the host holds that lock
    around every audio block. Nothing is printed while a template's lock is
    held.

    The callbacks fire on the message thread while the live editor's lock is
    held: they must not re-enter the engine from another thread (the processor
    only turns them into change messages). Block notifications are posted to
    the block-message listener and reach it later, after the operation has
    released its locks. */
class LiveGrooveEditor
{
public:
    //==============================================================================
    /** After a single-step edit, with the step. */
    std::function<void (int)> onStepChanged;
    /** After the published groove changed. */
    std::function<void()> onGrooveModified;
    /** After a step edit, an undo and a redo. */
    std::function<void()> onUndoStateChanged;

    //==============================================================================
    LiveGrooveEditor();
    ~LiveGrooveEditor();

    /** The live editor's recursive lock, for callers that edit the staging
        template themselves between getStagingForWriting() and a commit. */
    juce::CriticalSection& getLock() noexcept { return editorLock; }
    GrooveTemplateManager& getTemplateManager() noexcept { return *templateManager; }

    //==============================================================================
    // Publishing

    /** Publishes the staging template as it is: hand edits keep exactly the
        values they were given. */
    void commitEdit();
    /** Re-applies the live parameters to the staging template, then publishes. */
    void commitTemplateChange();
    /** Re-applies swing and magnetism (from the unmodulated timings, unless both
        are zero) and velocity depth (unless 1) to the staging template. No lock
        of its own and no publish: callers hold getLock(). */
    void applyLiveParameters();

    //==============================================================================
    // Live parameters. The setters re-shape the staging template (for restoring
    // a saved state); the knob handlers follow a knob as it turns. Both hold a
    // value at the knob's range, and refuse one that is not a finite number:
    // nothing changes.

    void setSwingAmount (float swing);            // −1..1
    void setBeatMagnetism (float magnetism);      // −1..1
    void setVelocityDepth (float depth);          // 0..2
    void onSwingChanged (float swing);            // −1..1
    void onBeatMagnetismChanged (float magnetism); // −1..1
    void onVelocityDepthChanged (float depth);    // 0..2

    float getSwingAmount() const noexcept { return swingAmount.load(); }
    float getVelocityDepth() const noexcept { return velocityDepth.load(); }
    float getBeatMagnetism() const noexcept { return beatMagnetism.load(); }

    //==============================================================================
    // Active steps and single steps

    /** Plays the first count steps (clamped to 1..all steps) and publishes. */
    void setActiveStepCount (int count);
    /** The published groove's active steps; all its steps when its count is not
        positive; 64 without a published groove. */
    int getActiveStepCount() const;

    /** A step's values as the user sets them: velocity 0..1, timing in steps. */
    using StepEdit = GrooveTemplate::StepValues;

    /** Records an undoable edit of steps of the staging template, judged as
        one change (a drag of a selection, a command over it): the values are
        those the user sees and sets (velocity clamped to 0..1, timing to ±0.49
        of a step), and the steps take the base values that the live
        parameters as they stand turn into them (GrooveTemplate::basesShowing),
        so that every later knob move shapes the edited steps as it does their
        neighbours. A timing no base gives under swing and magnetism is taken
        as the nearest one that does. Velocities whose bases would change how
        the depth scales every other step (silencing the loudest or quietest
        step, a velocity beyond what the others span, any change on a groove
        of one level) fold the depth into the groove first: every step's base
        velocity becomes the velocity it shows and the depth returns to 1
        (VelocityDepthFoldCommand), so the groove sounds as it did, edit
        included. Where that fold would lose what the depth only hides
        (GrooveTemplate::foldsDepthWithoutLosing), the steps keep the
        velocities they show and only the timings are taken. Steps outside the
        groove, and a step whose velocity or timing is not a finite number,
        are ignored, and an edit that leaves every step as it shows records
        nothing. One gesture of its own unless the caller holds an
        UndoGesture; a fold and the edit are undone and redone together. The
        staging template is shaped again: follow it with commitEdit(). */
    void editStepsWithUndo (const std::vector<StepEdit>& edits);
    void editStepWithUndo (int step, float velocity, float timing) { editStepsWithUndo ({ { step, velocity, timing } }); }
    /** The values editStepsWithUndo() would leave these steps showing, in
        the same order: for a grid that shows a drag's values before it hands
        them over. */
    std::vector<StepEdit> getValuesEditsKeep (const std::vector<StepEdit>& edits) const;
    /** The published groove's step values (0.8 and 0 outside it). */
    float getStepVelocity (int step) const;
    float getStepTiming (int step) const;

    //==============================================================================
    // Undo and redo: the last gesture's commands restore their steps' base
    // values as they were before (undo) or after (redo), the live parameters
    // as they are now apply on top, and the result is published. A restored
    // groove brings its timing division back with it, and restored blocks are
    // announced to the block-message listener as created, updated or deleted.

    void undo();
    void redo();
    bool canUndo() const { return undoManager.canUndo(); }
    bool canRedo() const { return undoManager.canRedo(); }
    /** Forgets every step of the undo and redo history: for a groove that
        replaces the one the history was made on, so that no undo or redo
        writes one groove's steps into another. */
    void clearUndoHistory();

    /** Makes every undoable change made while it lives one step of the undo
        history, undone and redone as a whole: a drag's mouse-up with all its
        steps and blocks, a command over a selection, a control's drag.
        Gestures nest: only the outermost starts a new step. Each undoable
        operation of the editor (a step edit, a block change, Infectify, a new
        timing division) is a gesture of its own when no caller holds one.
        Message thread; it holds no lock while it lives. */
    class UndoGesture
    {
    public:
        explicit UndoGesture (LiveGrooveEditor& editorToGroup);
        ~UndoGesture();

    private:
        LiveGrooveEditor& editor;

        JUCE_DECLARE_NON_COPYABLE (UndoGesture)
    };

    //==============================================================================
    /** Gives every step of the staging template the velocity of the list
        (steps beyond it keep theirs) as a velocity pattern, and publishes:
        patternID names the pattern, and "None" (or empty) a flat groove that
        leaves any pattern. The velocities become the base that the depth
        scales, shown as they are: a depth that scales is folded into the
        groove first (VelocityDepthFoldCommand) and returns to 1. Recorded as
        one gesture of the undo history unless the caller holds an
        UndoGesture; one that changes nothing (the same pattern again) records
        nothing. An undo brings back the velocities, their base, the pattern
        and the depth before. */
    void applyVelocityPattern (const juce::String& patternID, const std::vector<float>& velocities);

    //==============================================================================
    /** What the steps of a groove handed to loadTemplate() are, with the
        knobs they are shown under. Steps as a groove plays them are already
        shaped: they come with neutral knobs, which no caller can change, so
        that nothing shapes them twice. */
    class SourceSteps
    {
    public:
        /** Steps as a groove plays them (the library's, a combination, a state
            saved without its bases): timings kept within ±0.45, as every
            loaded groove's; the staging template keeps its velocity pattern;
            the knobs return to neutral. */
        static SourceSteps played() noexcept { return SourceSteps (false, {}); }
        /** The base values this editor saved (a project reopened), shown
            under the knobs they were saved with: timings kept within ±0.49,
            as edits keep them, and the groove's velocity pattern with them. */
        static SourceSteps savedBases (const GrooveTemplate::Shaping& knobs) noexcept { return SourceSteps (true, knobs); }

        bool areSavedBases() const noexcept { return bases; }
        const GrooveTemplate::Shaping& getKnobs() const noexcept { return knobs; }

    private:
        SourceSteps (bool areBases, const GrooveTemplate::Shaping& shownUnder) noexcept
            : bases (areBases), knobs (shownUnder) {}

        bool bases;
        GrooveTemplate::Shaping knobs;
    };

    /** Copies a groove's steps, sizes, name, active steps and blocks into the
        staging template (the blocks numbered again from 1000 in the block
        store, each block the store held before announced as deleted), sets
        the live parameters to the steps' knobs, shapes the groove by them and
        publishes it, on the source's timing division (the first division with
        the source's steps per bar when its own has another number), which
        becomes the editor's. A library groove is thus published as it is; a
        reopened project's bases under the knobs they were saved with, so that
        the groove plays, shows and reshapes as it did. The loaded groove
        replaces the one the undo history was made on: the history is
        cleared. The source may be any template, the staging or active one
        included; the live editor keeps no reference to it. */
    void loadTemplate (const GrooveTemplate& source, const SourceSteps& steps = SourceSteps::played());

    //==============================================================================
    // Audio thread

    /** Writes one audio block's notes of the published groove into the buffer
        (cleared first) and carries the note-offs that fall into later blocks.
        Plays the frozen copy the last publish handed over, so it takes no lock
        at all; allocates nothing while the buffer has room
        (juce::MidiBuffer::ensureSize); and queues a trace for the trace's
        writer on every 1000th call of the process. Without a playable groove
        only earlier notes end. */
    void generateMidiGrooveFromProcessor (juce::MidiBuffer& buffer, int numSamples, double bpm,
                                          double sampleRate, double positionInSixteenths);

    /** The same for a block whose song position does not simply run on from
        its first sample (the host's loop wraps inside it, or the block starts
        where the previous one did not end): see PlaybackSpan. */
    void generateMidiGrooveFromProcessor (juce::MidiBuffer& buffer, int numSamples, double bpm,
                                          double sampleRate, const PlaybackBlock& block);

    /** Ends every note still sounding from earlier blocks: writes its note-off
        into the buffer at sampleOffset (not before its note-on should the buffer
        hold it). For the transport stopping or jumping. Same thread as
        generateMidiGrooveFromProcessor(), never at the same time. */
    void flushPendingNoteOffs (juce::MidiBuffer& buffer, int sampleOffset);

    /** Advances one audio block of numSamples samples without generating notes
        (host MIDI passing through, say): adds the note-offs of earlier notes
        that fall inside the block to the buffer, keeps the events already in
        it, and carries the later note-offs on. Same thread as
        generateMidiGrooveFromProcessor(), never at the same time. */
    void renderPendingNoteOffs (juce::MidiBuffer& buffer, int numSamples);

    /** Ends every note still sounding from earlier blocks on the first sample of
        the next block, whichever of the two calls above renders it. For the
        host relocating its transport while it plays on. Same thread as
        generateMidiGrooveFromProcessor(), never at the same time. */
    void endSoundingNotesAtNextBlock() noexcept;

    //==============================================================================
    void setSampleRate (double newSampleRate) noexcept { sampleRate.store (newSampleRate); }
    double getSampleRate() const noexcept { return sampleRate.load(); }

    /** A groove worth saving: the active one, else any valid buffer; or null. */
    GrooveTemplate* getGrooveForSaving() const;
    /** The published groove. */
    GrooveTemplate* getActiveGroove() const;
    /** Whether a groove is published with 1..128 steps per bar. */
    bool hasValidGroove() const;
    int getStepsPerBar() const; // 16 without a published groove
    int getNumBars() const;     // 4 without a published groove

    int getTimingParadigm() const noexcept { return timingParadigm.load(); }
    int getCurrentDivision() const noexcept { return currentDivision; }

    //==============================================================================
    // Grouped blocks. A block lives in the block store, which the interface
    // shows, and in the staging template's block list, which playback and export
    // use; every operation changes both, finding the template's block by the
    // store's id, publishes and posts a notification. Each one that changes a
    // block is recorded as one undoable action (the steps and blocks before and
    // after), a gesture of its own unless the caller holds an UndoGesture; one
    // that leaves the blocks as they were (a block reshaped to its own values)
    // records nothing.

    /** Groups the steps into a new block from the lowest to the highest of them,
        with one subdivision and the mean velocity of its sounding steps, and
        posts a BlockCreatedMessage. Returns the new id, or −1 (nothing changed,
        nothing posted) for an empty list, a step already a member of a block, a
        range outside the groove or one overlapping a block the groove plays. */
    int createGroupedBlock (const std::vector<int>& steps);

    /** Reshapes a block (subdivisions clamped to 1..128, tension to −1..1,
        rotation to 0..1), rewrites its steps from its subdivision positions and
        posts a BlockUpdatedMessage. A velocity of 0 or more (clamped to 1)
        becomes the block's velocity; −1 keeps the block's own. A tension or
        rotation that is not a finite number counts as a new block's (0). An
        unknown id changes nothing. */
    void updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation, float velocity);
    /** As above, and also gate (10..100, 100 when not finite), fade (−100..100,
        0 when not finite) and envelope type (0..4). */
    void updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation,
                             float gate, float fade, int envelopeType);

    /** Removes a block, gives the first of its steps alternating velocities
        0.7 and 0.5 at timing 0 (their base values too), and posts a
        BlockDeletedMessage. */
    void deleteGroupedBlock (int blockId);
    /** Removes a block, sets every step of its range to velocity 0.787 and
        timing 0 (their base values too), tells the groove changed and posts a
        BlockDeletedMessage. */
    void ungroupBlock (int blockId);
    /** Removes every block from the store and the templates, publishes, tells
        the groove changed and posts a BlockDeletedMessage for each; ids start
        again at 1000. */
    void clearAllBlocks();

    /** Runs a request (create, update with velocity −1, delete); notifications
        and a message whose class does not match its type are ignored. The
        message stays the caller's. */
    void handleBlockMessage (const BlockMessage& message);

    /** A copy of the block store's blocks, in store order. */
    std::vector<GroupedBlock> getGroupedBlocks() const { return blockManager.getAllBlocks(); }

    /** Where the block's subdivisions lie in it, 0..1, one per subdivision in
        subdivision order (a rotation moves the later ones to the front), along
        the block's curve: the positions that editing writes into the steps and
        the interface draws. positions is emptied first; none for fewer than one
        subdivision. */
    static void calculateSubdivisionPositions (const GroupedBlock& block, std::vector<float>& positions);

    //==============================================================================
    // Block notifications

    /** Registers where block notifications are posted, replacing the previous
        listener (null: none). The listener is held weakly: once it is destroyed
        nothing is posted to it. Message thread only, like the listener itself. */
    void setBlockMessageListener (juce::MessageListener* listener);
    /** Unregisters the listener if it is the registered one, so that a closing
        panel never takes away the registration of a newer one. */
    void removeBlockMessageListener (juce::MessageListener* listener);
    /** Posts the message to the listener, which receives it later on the message
        thread; without a listener it is dropped with a warning. */
    void sendBlockMessage (std::unique_ptr<BlockMessage> message);

    //==============================================================================
    /** Lays the groove out on a new timing division: every bar gets the
        division's steps at velocity 0.8 with its small tuplet offsets, the
        active step count keeps its proportion of the groove, and the result
        becomes the baseline the live parameters start from, shaped by them
        as they stand, as every other change is. The grouped blocks lie on the
        old grid's steps and go with it (a BlockDeletedMessage each); the bar
        count stays. One step of the undo history unless the caller holds an
        UndoGesture: an undo brings back the groove of the old division with
        its blocks. */
    void setTimingParadigm (Swingloom::TimingDivision division);

    //==============================================================================
    /** Humanises the groove as one undoable action: the audible steps' timings
        move by normally distributed offsets (σ in samples at 120 BPM and the
        editor's sample rate) by zone — downbeats and upbeats with the given
        probabilities, off-beat swing steps always — bent smoothly towards five
        σ by a tanh limit, and their velocities vary by up to the given
        variation, everything scaled by the intensity. The offsets apply to the
        timings and velocities the live parameters start from; the result
        becomes that baseline and the live parameters are applied to it once.
        A zone whose σ is not positive moves no step. velocityTemplate is only
        traced. The randomness comes from a Mersenne Twister seeded with seed,
        or from the system's random source when none is given. */
    void applyEnhancedInfectify (float swingSigma, float downbeatSigma, float upbeatSigma,
                                 float downbeatProbability, float upbeatProbability, float velocityVariation,
                                 int velocityTemplate, float intensity,
                                 std::optional<std::uint32_t> seed = std::nullopt);

private:
    /** The total steps of a template, read under its lock. */
    static int totalStepsOf (const GrooveTemplate& groove);

    /** Whether applyLiveParameters() recomputes the timings from the
        unmodulated ones (swing or magnetism not neutral) and the velocities
        from the baseline (depth not neutral). */
    bool modulatesTimings() const noexcept;
    bool scalesVelocities() const noexcept;

    /** The live parameters as the staging template's steps are shown under
        them now; the depth is 1 while it scales nothing. */
    GrooveTemplate::Shaping currentShaping() const noexcept;

    /** How values set on steps of the staging template as shown are taken:
        the base values they get, one per step of the groove, and whether the
        depth folds into the groove first. Callers hold getLock(). */
    struct EditPlan
    {
        bool folds = false;
        std::vector<GrooveTemplate::StepValues> bases;

        /** Whether the plan leaves every step of the groove as it is. */
        bool changesNothing (const GrooveTemplate& staging) const;
    };
    EditPlan planEdits (const GrooveTemplate& staging, std::vector<StepEdit> edits) const;
    /** Takes values set on steps as shown, as editStepsWithUndo() judges them:
        folds the depth into the groove first where the plan needs it (a
        VelocityDepthFoldCommand of the gesture) and returns the bases to
        write; none when the values change nothing. Callers hold getLock(),
        write the bases (a StepChangeCommand, or a block change that records
        itself) and shape the staging template again. */
    std::optional<std::vector<GrooveTemplate::StepValues>> basesToWrite (GrooveTemplate& staging,
                                                                        const std::vector<StepEdit>& values);

    /** The gesture counter behind UndoGesture. */
    void beginUndoGesture();
    void endUndoGesture();

    /** A block operation as one undoable action: takes the staging template's
        steps and blocks and the store's blocks before the change (the
        constructor) and records the action once the change is made in the
        staging template and the store (record(): before or after the publish,
        which leaves the staging template holding what it published), unless
        the steps and blocks are as they were. Callers hold getLock(). */
    class BlockChangeRecorder;

    /** Removes every block from the store and the staging template as one
        undoable action and posts a BlockDeletedMessage for each; no publish.
        Ids start again at 1000. Callers hold getLock(). */
    void removeAllBlocks();

    /** Posts created, updated and deleted notifications for the blocks that
        differ between the two lists: what an undo or redo changed. */
    void announceBlockChanges (const std::vector<GroupedBlock>& before, const std::vector<GroupedBlock>& after);

    /** Re-applies swing and magnetism to the staging template, publishes it
        (printing appliedLine) and tells the groove changed. */
    void modulateTimingsAndPublish (const char* appliedLine);
    /** Undo (backwards) or redo of the last or next transaction, then a publish. */
    void stepThroughHistory (bool backwards);

    /** Writes a block's subdivisions into the staging template's steps: the
        block's steps fall silent, then each subdivision sets the step nearest
        to it (velocity with the fade, timing the remaining offset). Callers
        hold getLock(). */
    void applyBlockQuantizationToGroove (int blockId);
    /** What both update forms do once the store's block is reshaped: unless
        it is as it was, rewrite its steps, give the template's block the same
        shape (its gate, fade and envelope too when extended), publish and
        post the positions. */
    void finishBlockUpdate (int blockId, const GroupedBlock& previous, bool extended, BlockChangeRecorder& recorder);

    BlockManager blockManager;
    // Survives the templates: the audio thread may still be ending notes while they go.
    std::unique_ptr<PendingNoteOffs> pendingNoteOffs;
    std::unique_ptr<GrooveTemplateManager> templateManager;
    juce::CriticalSection editorLock;

    // Set by the message thread and by host state restores, which a host may
    // run on a thread of its own.
    std::atomic<float> swingAmount { 0.0f };
    std::atomic<float> velocityDepth { 1.0f };
    std::atomic<float> beatMagnetism { 0.0f };

    std::atomic<double> sampleRate { 48000.0 }; // written by the audio thread too
    std::atomic<int> timingParadigm { Swingloom::Sixteenths };
    int currentDivision = Swingloom::Sixteenths;

    // Message thread only; cleared by the listener's own destruction.
    juce::WeakReference<juce::MessageListener> blockMessageListener;

    int openUndoGestures = 0; // UndoGestures alive; under editorLock

    // Destroyed first, so no command outlives the templates and the block store it writes into.
    juce::UndoManager undoManager;

    JUCE_DECLARE_NON_COPYABLE (LiveGrooveEditor)
};
