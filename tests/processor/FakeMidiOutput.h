#pragma once

#include "processor/ExternalMidiOutput.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace swingloom::test
{
    /** Records what is sent to it, and from which thread. The recording is
        shared with the test, so it outlives the port when the owner releases it. */
    struct SentMidi
    {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<juce::MidiMessage> messages;
        std::vector<std::thread::id> senders; // the thread of each message
        int portsReleased = 0;
        juce::StringArray openPorts; // the names of the ports opened and not released yet
        /** Runs as a port is released, on the releasing thread, before it counts as released. */
        std::function<void()> onRelease;

        juce::StringArray openPortNames()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return openPorts;
        }

        std::vector<juce::MidiMessage> snapshot()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return messages;
        }

        /** Waits (up to five seconds) until what was sent satisfies the
            condition, as the output's sending thread sends a little after the
            audio thread queued; returns what was sent by then. */
        template <typename Condition>
        std::vector<juce::MidiMessage> waitUntil (Condition&& condition)
        {
            std::unique_lock<std::mutex> lock (mutex);
            arrived.wait_for (lock, std::chrono::seconds (5), [&] { return condition (messages); });
            return messages;
        }

        /** Waits until at least count messages have been sent. */
        std::vector<juce::MidiMessage> waitFor (size_t count)
        {
            return waitUntil ([count] (const std::vector<juce::MidiMessage>& m) { return m.size() >= count; });
        }
    };

    class FakeMidiOutputPort final : public MidiOutputPort
    {
    public:
        explicit FakeMidiOutputPort (std::shared_ptr<SentMidi> s, juce::String deviceName = {})
            : sent (std::move (s)), name (std::move (deviceName))
        {
            const std::lock_guard<std::mutex> lock (sent->mutex);
            sent->openPorts.add (name);
        }

        ~FakeMidiOutputPort() override
        {
            if (sent->onRelease)
                sent->onRelease();
            const std::lock_guard<std::mutex> lock (sent->mutex);
            ++sent->portsReleased;
            sent->openPorts.removeString (name);
        }

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            {
                const std::lock_guard<std::mutex> lock (sent->mutex);
                sent->messages.push_back (message);
                sent->senders.push_back (std::this_thread::get_id());
            }
            sent->arrived.notify_all();
        }

    private:
        std::shared_ptr<SentMidi> sent;
        juce::String name;
    };

    /** A list of named devices; opening one whose name is in `failing` fails. */
    class FakeMidiOutputDevices final : public MidiOutputDevices
    {
    public:
        juce::StringArray names;
        juce::StringArray failing;
        std::shared_ptr<SentMidi> sent = std::make_shared<SentMidi>();
        juce::StringArray opened;

        juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
        {
            juce::Array<juce::MidiDeviceInfo> devices;
            for (const auto& name : names)
                devices.add ({ name, "id:" + name });
            return devices;
        }

        std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override
        {
            const auto name = identifier.fromFirstOccurrenceOf ("id:", false, false);
            if (! names.contains (name) || failing.contains (name))
                return nullptr;
            opened.add (name);
            return std::make_unique<FakeMidiOutputPort> (sent, name);
        }
    };
}
