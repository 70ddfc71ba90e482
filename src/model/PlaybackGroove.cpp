/*
 * Builds the audio thread's frozen groove: the published template is copied under its lock, and
 * playability and the active step count are worked out once from the copy. Rendering forwards to
 * the copy without any lock.
 */
#include "model/PlaybackGroove.h"

#include "model/PendingNoteOffs.h"

GrooveTemplateData PlaybackGroove::copyOf (const GrooveTemplate& published)
{
    const juce::ScopedLock sl (published.getLock());
    return published;
}

PlaybackGroove::PlaybackGroove (const GrooveTemplate& published)
    : groove (copyOf (published)),
      playable (groove.hasValidPatternLocked()),
      activeSteps (groove.activeStepsToPlayLocked())
{
}

void PlaybackGroove::render (juce::MidiBuffer& buffer, int numSamples, double bpm, double sampleRate,
                             const PlaybackBlock& block, int activeStepsToPlay, PendingNoteOffs& pendingNoteOffs) const
{
    groove.renderMidiEventsLocked (buffer, numSamples, bpm, sampleRate, block, activeStepsToPlay, pendingNoteOffs);
}
