#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <memory>

/** One open MIDI output of the computer. */
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    /** Sends at once, ignoring the message's time stamp. */
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

/** The computer's MIDI outputs: what the processor lists and opens. The system
    implementation wraps juce::MidiOutput; tests supply their own. */
class MidiOutputDevices
{
public:
    virtual ~MidiOutputDevices() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices() = 0;

    /** The device with this identifier, opened, or null when it cannot be. */
    virtual std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) = 0;

    /** The system's MIDI outputs through JUCE. */
    static std::unique_ptr<MidiOutputDevices> createSystemDevices();
    /** A computer without MIDI outputs, for a processor that must never open
        one (benchmarks, fuzzing). */
    static std::unique_ptr<MidiOutputDevices> createNoDevices();
};

/** Holds the open external output device and hands it over safely between the
    message thread, which opens, replaces and closes it, and the audio thread,
    which sends through it. The audio thread never waits: while the message
    thread is swapping the device it skips that block's copy. A replaced device
    is released on the message thread once no send can be using it. */
class ExternalMidiOutput
{
public:
    ExternalMidiOutput() = default;
    ~ExternalMidiOutput();

    /** Message thread: installs the device (or none), releasing the old one. */
    void replace (std::unique_ptr<MidiOutputPort> device);

    /** Message thread: releases the device; true when one was open. */
    bool close();

    bool isOpen() const noexcept;

    /** Audio thread: sends every event of the buffer, in order, rewritten for
        the device by rewriteForDevice. Returns false when the device was busy
        being replaced and nothing was sent. */
    bool sendBlock (const juce::MidiBuffer& buffer, int channel, int baseNote) noexcept;

    /** The copy of a message that goes to the device: note-ons and note-offs
        move to channel 1..16 (other values leave the channel alone) and are
        transposed by baseNote − 36 while the note stays within 0..127. Every
        other message is unchanged. */
    static juce::MidiMessage rewriteForDevice (const juce::MidiMessage& message, int channel, int baseNote) noexcept;

private:
    std::unique_ptr<MidiOutputPort> device;
    std::atomic<bool> open { false };
    juce::SpinLock deviceLock;

    JUCE_DECLARE_NON_COPYABLE (ExternalMidiOutput)
};
