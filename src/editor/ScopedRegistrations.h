#pragma once

#include <JuceHeader.h>

#include "processor/TactwrightAudioProcessor.h"

/** A registration with the processor that its owner holds as a member, so
    that it ends when the owner goes, even when the owner's constructor throws
    half-way: no later broadcast or block notification can then reach a
    listener that no longer exists. The processor must outlive it. Message
    thread only. */

/** A change listener's place in a broadcaster's list. */
class ScopedChangeListener
{
public:
    ScopedChangeListener() = default;
    ~ScopedChangeListener() { detach(); }

    void attach (juce::ChangeBroadcaster& newBroadcaster, juce::ChangeListener& newListener)
    {
        detach();
        newBroadcaster.addChangeListener (&newListener);
        broadcaster = &newBroadcaster;
        listener = &newListener;
    }

    void detach()
    {
        if (broadcaster != nullptr)
            broadcaster->removeChangeListener (listener);
        broadcaster = nullptr;
        listener = nullptr;
    }

private:
    juce::ChangeBroadcaster* broadcaster = nullptr;
    juce::ChangeListener* listener = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedChangeListener)
};

/** The live editor's block-message listener slot. The live editor holds the
    listener weakly already; leaving the slot also keeps a closed panel from
    being the one registered until the next panel takes it. */
class ScopedBlockMessageListener
{
public:
    ScopedBlockMessageListener() = default;
    ~ScopedBlockMessageListener() { detach(); }

    /** Registers through the processor, which traces the registration. */
    void attach (TactwrightAudioProcessor& newProcessor, juce::MessageListener& newListener)
    {
        detach();
        newProcessor.setBlockMessageListener (&newListener);
        processor = &newProcessor;
        listener = &newListener;
    }

    /** Leaves the slot unless a newer listener has taken it. */
    void detach()
    {
        if (processor != nullptr)
            if (auto* liveEditor = processor->getLiveGrooveEditor())
                liveEditor->removeBlockMessageListener (listener);
        processor = nullptr;
        listener = nullptr;
    }

private:
    TactwrightAudioProcessor* processor = nullptr;
    juce::MessageListener* listener = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedBlockMessageListener)
};
