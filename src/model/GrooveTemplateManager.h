#pragma once

#include <JuceHeader.h>

#include "model/GrooveTemplate.h"

#include <atomic>
#include <memory>

/** The double buffer through which the message thread and the host's audio
    thread share the current groove.

    One of its two templates is active: the audio thread reads it through an
    atomic pointer without taking the manager's lock, and touches it only
    through the template's own locked operations. The other is staging: every
    edit goes there, and publish() makes it active and copies it into the
    other buffer, so the next edit starts from what is playing.

    Both buffers live as long as the manager, so a pointer from
    getActiveForReading() stays valid for the manager's lifetime; only its
    contents change, under the template's lock. Every operation except
    getActiveForReading() and isActive() runs on the message thread; callers
    that edit hold the live editor's lock from getStagingForWriting() to
    publish() (the lock order is written down in LiveGrooveEditor.h). */
class GrooveTemplateManager
{
public:
    /** Two 16 × 4 templates of velocity 0.8 and timing 0; the first is active. */
    GrooveTemplateManager();

    /** Withdraws the active template from readers, gives a reader that loaded
        it just before 10 ms to finish, then frees both buffers. */
    ~GrooveTemplateManager();

    /** The template edits go into; null (with a logger line) only if its buffer
        is missing. The manager's lock is not held on return. */
    GrooveTemplate* getStagingForWriting();

    /** The published template, loaded without a lock (audio thread too); null,
        with a logger line, once the manager is being destroyed. */
    GrooveTemplate* getActiveForReading() const;

    /** Whether the template is the published one at this moment. A reader that
        holds the template's lock and finds it active reads a published groove:
        after a publish moves on, the template can only change under that lock. */
    bool isActive (const GrooveTemplate& groove) const noexcept;

    /** Makes a valid staging template active and copies it into the other
        buffer, which becomes staging. An invalid one is not published (an error
        line; nothing changes). */
    void publish();

    /** The first valid template among the active one and the two buffers, or
        null: for saving a groove even when the active one is unusable. */
    GrooveTemplate* getAnyAvailableGroove() const;

private:
    GrooveTemplate* stagingBuffer() const noexcept;

    std::unique_ptr<GrooveTemplate> bufferA;
    std::unique_ptr<GrooveTemplate> bufferB;
    std::atomic<GrooveTemplate*> activeTemplate { nullptr };
    juce::CriticalSection bufferLock; // guards bufferAIsStaging and the whole of publish()
    bool bufferAIsStaging = false;

    JUCE_DECLARE_NON_COPYABLE (GrooveTemplateManager)
};
