#pragma once

#include <JuceHeader.h>

#include "model/GrooveTemplate.h"

class PendingNoteOffs;

/** What the audio thread plays: a frozen copy of a published groove.

    The template manager makes one on the message thread each time it publishes
    (copying the published template under its lock) and hands it to the audio
    thread through a SnapshotHandover. Nothing changes it after it is built, so
    the audio thread renders it without any lock, and no edit, export, state
    save or paint on the message thread can keep the audio thread waiting. */
class PlaybackGroove
{
public:
    /** Copies everything the groove plays with; the groove's lock is held for the copy only. */
    explicit PlaybackGroove (const GrooveTemplate& published);

    /** At least one step and bar, and velocities and timings for every step. */
    bool isPlayable() const noexcept { return playable; }
    /** The steps that loop: the groove's active step count, or all its steps when that is not positive. */
    int getActiveSteps() const noexcept { return activeSteps; }
    /** The groove's name (its characters are read without allocating). */
    const juce::String& getName() const noexcept { return groove.name; }

    /** GrooveTemplate::generateMidiEvents on the frozen copy, span by span:
        the buffer is cleared, then holds the block's notes; allocates nothing
        while the buffer has room. Audio thread. */
    void render (juce::MidiBuffer& buffer, int numSamples, double bpm, double sampleRate,
                 const PlaybackBlock& block, int activeStepsToPlay, PendingNoteOffs& pendingNoteOffs) const;

private:
    static GrooveTemplateData copyOf (const GrooveTemplate& published);

    const GrooveTemplate groove;
    const bool playable;
    const int activeSteps;

    JUCE_DECLARE_NON_COPYABLE (PlaybackGroove)
};
