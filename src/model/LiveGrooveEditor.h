#pragma once

#include <JuceHeader.h>

#include "model/BlockManager.h"
#include "model/GrooveTemplate.h"
#include "model/GrooveTemplateManager.h"
#include "model/PendingNoteOffs.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The editing engine every change of the current groove goes through, while
    the host's audio thread keeps playing it.

    Edits are made in the template manager's staging template and published at
    the end of each operation; the live parameters (swing, beat magnetism,
    velocity depth) are re-applied to the staging template where an operation
    says so. Undoable step edits are recorded as GrooveCommands in the undo
    manager; all commands performed since the last undo or redo form one
    transaction. The audio thread calls only generateMidiGrooveFromProcessor(),
    renderPendingNoteOffs() and flushPendingNoteOffs(); everything else runs on
    the message thread.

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
    The audio thread takes only a template's lock, so it waits at most for one
    template access or the swap at the end of a copy. None of these locks may be
    held while the processor's callback lock (juce::AudioProcessor::getCallbackLock)
    is taken: the host holds that lock around the audio callback, which takes
    template locks. Nothing is printed while a template's lock is held.

    The callbacks fire on the message thread while the live editor's lock is
    held: they must not re-enter the engine from another thread (the processor
    only turns them into change messages). */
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
    // Live parameters. The setters clamp and re-shape the staging template (for
    // restoring a saved state); the knob handlers follow a knob as it turns.

    void setSwingAmount (float swing);            // −1..1
    void setBeatMagnetism (float magnetism);      // −1..1
    void setVelocityDepth (float depth);          // 0..2
    void onSwingChanged (float swing);            // stored as given
    void onBeatMagnetismChanged (float magnetism); // −1..1
    void onVelocityDepthChanged (float depth);    // stored as given

    float getSwingAmount() const noexcept { return swingAmount; }
    float getVelocityDepth() const noexcept { return velocityDepth; }
    float getBeatMagnetism() const noexcept { return beatMagnetism; }

    //==============================================================================
    // Active steps and single steps

    /** Plays the first count steps (clamped to 1..all steps) and publishes. */
    void setActiveStepCount (int count);
    /** The published groove's active steps; all its steps when its count is not
        positive; 64 without a published groove. */
    int getActiveStepCount() const;

    /** Records an undoable edit of one step of the staging template (velocity
        clamped to 0..1, timing to ±0.49 of a step); a step outside the groove is
        ignored. Does not publish: follow it with commitEdit(). */
    void editStepWithUndo (int step, float velocity, float timing);
    /** The published groove's step values (0.8 and 0 outside it). */
    float getStepVelocity (int step) const;
    float getStepTiming (int step) const;

    //==============================================================================
    // Undo and redo: the last transaction's commands restore their steps exactly
    // as they were before (undo) or after (redo), and the result is published.

    void undo();
    void redo();
    bool canUndo() const { return undoManager.canUndo(); }
    bool canRedo() const { return undoManager.canRedo(); }

    //==============================================================================
    /** Copies a groove's steps, sizes, name, active steps and blocks into the
        staging template (the blocks numbered again from 1000 in the block
        store), resets the live parameters to neutral and publishes the groove
        unmodulated. The source may be any template, the staging or active one
        included; the live editor keeps no reference to it. */
    void loadTemplate (const GrooveTemplate& source);

    //==============================================================================
    // Audio thread

    /** Writes one audio block's notes of the published groove into the buffer
        (cleared first) and carries the note-offs that fall into later blocks.
        Never waits for the live editor's or the manager's lock, allocates
        nothing while the buffer has room (juce::MidiBuffer::ensureSize), and
        prints a trace on every 1000th call of the process, after releasing the
        template's lock. Without a playable groove only earlier notes end. */
    void generateMidiGrooveFromProcessor (juce::MidiBuffer& buffer, int numSamples, double bpm,
                                          double sampleRate, double positionInSixteenths);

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
    // Grouped blocks

    /** A copy of the block store's blocks, in store order. */
    std::vector<GroupedBlock> getGroupedBlocks() const { return blockManager.getAllBlocks(); }
    /** Empties the block store (ids start again at 1000) and tells the groove
        changed; the templates keep playing their own blocks. */
    void clearAllBlocks();

private:
    /** The total steps of a template, read under its lock. */
    static int totalStepsOf (const GrooveTemplate& groove);

    /** Re-applies swing and magnetism to the staging template, publishes it
        (printing appliedLine) and tells the groove changed. */
    void modulateTimingsAndPublish (const char* appliedLine);
    /** Undo (backwards) or redo of the last or next transaction, then a publish. */
    void stepThroughHistory (bool backwards);

    BlockManager blockManager;
    // Survives the templates: the audio thread may still be ending notes while they go.
    std::unique_ptr<PendingNoteOffs> pendingNoteOffs;
    std::unique_ptr<GrooveTemplateManager> templateManager;
    juce::CriticalSection editorLock;

    // Message thread only.
    float swingAmount = 0.0f;
    float velocityDepth = 1.0f;
    float beatMagnetism = 0.0f;

    std::atomic<double> sampleRate { 48000.0 }; // written by the audio thread too
    std::atomic<int> timingParadigm { Swingloom::Sixteenths };
    int currentDivision = Swingloom::Sixteenths;

    // Destroyed first, so no command outlives the templates it writes into.
    juce::UndoManager undoManager;

    JUCE_DECLARE_NON_COPYABLE (LiveGrooveEditor)
};
