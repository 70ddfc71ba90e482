#pragma once

#include <JuceHeader.h>

#include "model/GrooveTemplate.h"
#include "model/PlaybackGroove.h"
#include "model/SnapshotHandover.h"

#include <atomic>
#include <memory>

/** The double buffer through which the message thread and the host's audio
    thread share the current groove.

    One of its two templates is active (published), the other is staging:
    every edit goes into staging, and publish() makes it active and copies it
    into the other buffer, so the next edit starts from what is playing.

    The audio thread does not read either template. Each publish also freezes
    a copy of the newly active template (a PlaybackGroove), made on the
    publishing thread, and hands it to the audio thread with one atomic store;
    the copy it replaces is destroyed on the message thread once the audio
    thread no longer plays it. The audio thread thus never waits for a lock the
    message thread holds, and the templates are the message thread's own:
    readers there (the step grid, the panel, export, state, diagnostics) take
    a template's lock without ever delaying a block.

    Both buffers live as long as the manager, so a pointer from
    getActiveForReading() stays valid for the manager's lifetime; only its
    contents change, under the template's lock. Every operation except
    readPlaybackGroove() runs on the message thread (or the thread a host saves
    and restores its state on); callers that edit hold the live editor's lock
    from getStagingForWriting() to publish() (the lock order is written down in
    LiveGrooveEditor.h). */
class GrooveTemplateManager
{
public:
    /** Two 16 × 4 templates of velocity 0.8 and timing 0; the first is active. */
    GrooveTemplateManager();

    /** Withdraws the active template and the playback groove from readers,
        gives a reader that loaded the template just before 10 ms to finish,
        then frees both buffers; the playback groove goes once the audio thread
        has let go of it. */
    ~GrooveTemplateManager();

    /** The template edits go into; null (with a logger line) only if its buffer
        is missing. The manager's lock is not held on return. */
    GrooveTemplate* getStagingForWriting();

    /** The published template, loaded without a lock; null, with a logger
        line, once the manager is being destroyed. Not for the audio thread,
        which plays the frozen copy readPlaybackGroove() pins. */
    GrooveTemplate* getActiveForReading() const;

    /** Audio thread: the frozen copy of the published groove, pinned for one
        block (null once withdrawn). Never waits and allocates nothing; one
        reading thread at a time. */
    SnapshotHandover<PlaybackGroove>::ReadScope readPlaybackGroove() const noexcept { return playback.read(); }

    /** How many grooves have been published so far: a reader that remembers
        the count can tell whether the groove changed since it last looked. */
    juce::uint64 getPublicationCount() const noexcept { return publications.load(); }

    /** Whether the template is the published one at this moment. A reader that
        holds the template's lock and finds it active reads a published groove:
        after a publish moves on, the template can only change under that lock. */
    bool isActive (const GrooveTemplate& groove) const noexcept;

    /** Makes a valid staging template active, hands a frozen copy of it to the
        audio thread and copies it into the other buffer, which becomes staging.
        An invalid one is not published (an error line; nothing changes). */
    void publish();

    /** Readers find nothing from now on: the active template is null and the
        audio thread plays nothing (notes already sounding still end). The
        destructor's first step. */
    void withdrawFromReaders();

    /** The first valid template among the active one and the two buffers, or
        null: for saving a groove even when the active one is unusable. */
    GrooveTemplate* getAnyAvailableGroove() const;

private:
    GrooveTemplate* stagingBuffer() const noexcept;

    std::unique_ptr<GrooveTemplate> bufferA;
    std::unique_ptr<GrooveTemplate> bufferB;
    std::atomic<GrooveTemplate*> activeTemplate { nullptr };
    juce::CriticalSection bufferLock; // guards bufferAIsStaging, the playback hand-over and the whole of publish()
    bool bufferAIsStaging = false;
    std::atomic<juce::uint64> publications { 0 };
    SnapshotHandover<PlaybackGroove> playback;

    JUCE_DECLARE_NON_COPYABLE (GrooveTemplateManager)
};
