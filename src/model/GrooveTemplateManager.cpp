/*
 * Keeps two groove templates, one published and one staging, and hands each published groove to
 * the audio thread as a frozen PlaybackGroove. The constructor fills both buffers with a default
 * 16-step, 4-bar pattern and publishes the first. Edits go into the buffer getStagingForWriting()
 * returns, and publish() swaps the two roles under bufferLock, then copies the newly active
 * template into the new staging buffer. activeTemplate is read without the lock, so it is stored
 * with release order and loaded with acquire. The destructor withdraws both the pointer and the
 * playback groove before it frees the buffers.
 */
#include "model/GrooveTemplateManager.h"

#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWords.h"

#include <chrono>
#include <thread>

namespace
{
    // Each buffer gets its own default template, so the staging buffer starts out holding the same
    // pattern as the active one.
    std::unique_ptr<GrooveTemplate> makeDefaultBuffer()
    {
        auto groove = std::make_unique<GrooveTemplate>();
        groove->setStepsPerBar (16);
        groove->setNumBars (4);
        groove->initDefaultPattern();
        return groove;
    }

    // Null counts as invalid, so callers can pass a missing buffer or a withdrawn active pointer
    // without checking it first.
    bool isValid (const GrooveTemplate* groove)
    {
        return groove != nullptr && groove->hasValidPattern();
    }
}

GrooveTemplateManager::GrooveTemplateManager()
{
    bufferA = makeDefaultBuffer();
    bufferB = makeDefaultBuffer();
    // bufferA starts active, so bufferAIsStaging is false and stagingBuffer() hands out bufferB
    // for the first edit.
    activeTemplate.store (bufferA.get(), std::memory_order_release);
    bufferAIsStaging = false;
    // The audio thread gets a frozen copy of bufferA from the start, so readPlaybackGroove() has
    // something to play before the first publish().
    playback.publish (std::make_unique<PlaybackGroove> (*bufferA));

    printTrace ("GrooveTemplateManager: Initialized with 16th notes (16 steps per bar, 64 total)\n");
    if (! isValid (bufferA.get()) || ! isValid (bufferB.get()))
        printTrace ("WARNING: Failed to initialize default patterns\n");
}

GrooveTemplateManager::~GrooveTemplateManager()
{
    // After this, getActiveForReading() returns null and the audio thread finds nothing, before
    // either buffer is freed.
    withdrawFromReaders();

    // A reader that loaded the pointer just before the exchange finishes with it within this grace period.
    std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::milliseconds (10));

    bufferB.reset();
    bufferA.reset();
}

void GrooveTemplateManager::withdrawFromReaders()
{
    const juce::ScopedLock sl (bufferLock);
    // Held under bufferLock, so a publish() on another thread cannot store a new active pointer or
    // hand over a new playback groove between these two steps.
    activeTemplate.exchange (nullptr);
    playback.withdraw();
}

GrooveTemplate* GrooveTemplateManager::stagingBuffer() const noexcept
{
    // Both callers hold bufferLock, which guards bufferAIsStaging.
    return bufferAIsStaging ? bufferA.get() : bufferB.get();
}

GrooveTemplate* GrooveTemplateManager::getStagingForWriting()
{
    const juce::ScopedLock sl (bufferLock);
    auto* staging = stagingBuffer();
    if (staging == nullptr)
        juce::Logger::writeToLog ("CRITICAL ERROR: Inactive template buffer is null");
    return staging;
}

GrooveTemplate* GrooveTemplateManager::getActiveForReading() const
{
    // Acquire pairs with the release stores in the constructor and publish(), so the template that
    // was published is seen in full.
    if (auto* active = activeTemplate.load (std::memory_order_acquire))
        return active;

    juce::Logger::writeToLog ("WARNING: Active template is null in getActiveForReading");
    return nullptr;
}

bool GrooveTemplateManager::isActive (const GrooveTemplate& groove) const noexcept
{
    // Compares addresses only: a copy with the same contents is not active.
    return activeTemplate.load (std::memory_order_acquire) == &groove;
}

void GrooveTemplateManager::publish()
{
    printTrace ("=== GROOVE TEMPLATE MANAGER PUBLISH DEBUG START ===\n");
    const juce::ScopedLock sl (bufferLock);

    auto* staging = stagingBuffer();
    const bool valid = isValid (staging);
    printTrace ("Current bufferAIsStaging: %s\n", lowercaseTrueFalse (bufferAIsStaging));
    printTrace ("Staging template: %p, old active template: %p\n",
                static_cast<void*> (staging), static_cast<void*> (activeTemplate.load()));
    printTrace ("Staging template name: '%s'\n", staging != nullptr ? staging->getName().toRawUTF8() : "");
    printTrace ("Staging template valid: %s\n", yesNo (valid));

    if (! valid)
    {
        printTrace ("ERROR: Cannot publish - staging template is null or invalid\n");
    }
    else
    {
        // Made here, on this thread, so that the audio thread only has to pick it up.
        auto frozen = std::make_unique<PlaybackGroove> (*staging);
        // The frozen copy is built before this store, so if building it throws, the active pointer
        // has not moved.
        activeTemplate.store (staging, std::memory_order_release);
        playback.publish (std::move (frozen));
        // Counted only on a successful publish; an invalid staging template leaves the count
        // unchanged.
        ++publications;
        auto* stored = activeTemplate.load (std::memory_order_acquire);
        printTrace ("Verification - new active template: %p\n", static_cast<void*> (stored));
        if (stored == staging)
            printTrace (" Atomic store verified successfully\n");
        else
            printTrace ("ERROR: Atomic store failed! Expected %p, got %p\n",
                        static_cast<void*> (staging), static_cast<void*> (stored));

        // The former active buffer becomes staging. For example, when A was staging (true), A is
        // now active and B is staging.
        bufferAIsStaging = ! bufferAIsStaging;
        printTrace ("Flipped staging flag - new bufferAIsStaging: %s\n", lowercaseTrueFalse (bufferAIsStaging));

        if (auto* newStaging = stagingBuffer())
        {
            printTrace ("Copying active template to new staging buffer...\n");
            *newStaging = *staging; // one template lock at a time: the copy may run in either direction
            printTrace (" Template copied to new staging buffer\n");
        }
    }

    printTrace ("=== GROOVE TEMPLATE MANAGER PUBLISH DEBUG END ===\n");
}

GrooveTemplate* GrooveTemplateManager::getAnyAvailableGroove() const
{
    // The active template is tried first, then A, then B, each only if its pattern is valid.
    if (auto* active = activeTemplate.load (std::memory_order_acquire); isValid (active))
        return active;

    if (isValid (bufferA.get()))
    {
        printTrace ("getAnyAvailableGroove: Using buffer A as fallback\n");
        return bufferA.get();
    }

    if (isValid (bufferB.get()))
    {
        printTrace ("getAnyAvailableGroove: Using buffer B as fallback\n");
        return bufferB.get();
    }

    printTrace ("WARNING: getAnyAvailableGroove - no valid groove found in any buffer!\n");
    return nullptr;
}
