#pragma once

#include <JuceHeader.h>

#include "diagnostics/WakeSignal.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

/** Holds the open external output device and carries the audio thread's
    events to it without the audio thread ever touching the device.

    The audio thread rewrites each event for the device and copies its bytes
    into a lock-free FIFO (sendBlock), then wakes the output's sending thread
    once for the block: no call into the system's MIDI API, no allocation, no
    lock, and a wake-up that never waits (WakeSignal). The sending thread
    sleeps until it is woken, takes what the FIFO holds and sends it to the
    device at once, in the order the audio thread queued it (sample positions
    are not honoured; they ride along as the messages' time stamps). While
    nothing is queued (the transport stands, or no device is open) it never
    wakes, so an open device costs nothing at rest.

    The message thread opens, replaces and closes the device (replace, close)
    under a lock it shares with the sending thread only: what is queued goes to
    the old device first, then a note-off for every note still sounding on it,
    then the old device is released, all on the thread that replaces or closes
    it (the host's thread in releaseResources, or whichever destroys the
    output), so no note hangs on a device the output lets go. An event that
    finds the FIFO full is dropped and counted, and the sending thread reports
    the count in the trace. */
class ExternalMidiOutput
{
public:
    /** Room for this many bytes of queued events (each takes its MIDI bytes plus six). */
    static constexpr int fifoBytes = 1 << 16;

    ExternalMidiOutput();
    ~ExternalMidiOutput();

    /** Message thread: sends what is queued to the current device and ends
        the notes still sounding on it, then installs the new one (or none)
        and releases the old one. */
    void replace (std::unique_ptr<MidiOutputPort> device);

    /** Message thread: releases the device (after sending what is queued and
        ending the notes that still sound); true when one was open. */
    bool close();

    bool isOpen() const noexcept;

    /** How many times the sending thread has woken to send what was queued:
        once per block that queued events, never while nothing is queued. */
    int getSenderWakeUps() const noexcept { return senderWakeUps.load (std::memory_order_relaxed); }

    /** Audio thread: queues every event of the buffer, in order, rewritten for
        the device (rewriteForDevice) and time-stamped with its sample position.
        Never waits, allocates or calls the device; wakes the sending thread
        once when there was something to queue. Returns false when the FIFO
        had no room for every event (those that did not fit are dropped). */
    bool sendBlock (const juce::MidiBuffer& buffer, int channel, int baseNote) noexcept;

    /** The copy of a message that goes to the device: note-ons and note-offs
        move to channel 1..16 (other values leave the channel alone) and are
        transposed by baseNote − 36 while the note stays within 0..127. Every
        other message is unchanged. */
    static juce::MidiMessage rewriteForDevice (const juce::MidiMessage& message, int channel, int baseNote) noexcept;

private:
    /** rewriteForDevice on a message's raw bytes, in place. */
    static void rewriteBytesForDevice (juce::uint8* bytes, int size, int channel, int baseNote) noexcept;

    /** Sends what the FIFO holds to the device (or drops it without one).
        Caller holds deviceLock. */
    void sendQueuedLocked();
    /** Sends a message to the device and keeps track of the notes it leaves
        sounding. Caller holds deviceLock. */
    void sendToDeviceLocked (const juce::MidiMessage&);
    /** Sends a note-off for every note the device still sounds. Caller holds deviceLock. */
    void endSoundingNotesLocked();
    void runSender();

    std::atomic<bool> open { false };

    // The FIFO: one writer (the audio thread), readers serialised by deviceLock.
    juce::AbstractFifo fifo { fifoBytes };
    juce::HeapBlock<juce::uint8> fifoData;
    std::atomic<int> droppedEvents { 0 };

    std::mutex deviceLock; // the device and the reading end of the FIFO; never taken by the audio thread
    std::unique_ptr<MidiOutputPort> device;
    std::vector<juce::uint8> message; // the sending side's copy of one queued message
    std::array<bool, 16 * 128> soundingOnDevice {}; // by channel and note, as the device got them

    // Started when a device is first installed; it sleeps until the audio
    // thread queues something, and ends with the output.
    std::thread sender;
    WakeSignal wakeSender;
    std::atomic<int> senderWakeUps { 0 };
    bool quitting = false; // guarded by deviceLock

    JUCE_DECLARE_NON_COPYABLE (ExternalMidiOutput)
};
