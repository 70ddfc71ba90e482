#pragma once

#include "processor/ExternalMidiOutput.h"

#include <mutex>
#include <vector>

namespace swingloom::test
{
    /** Records what is sent to it. The recording is shared with the test, so it
        outlives the port when the owner releases it. */
    struct SentMidi
    {
        std::mutex mutex;
        std::vector<juce::MidiMessage> messages;
        int portsReleased = 0;

        std::vector<juce::MidiMessage> snapshot()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return messages;
        }
    };

    class FakeMidiOutputPort final : public MidiOutputPort
    {
    public:
        explicit FakeMidiOutputPort (std::shared_ptr<SentMidi> s) : sent (std::move (s)) {}

        ~FakeMidiOutputPort() override
        {
            const std::lock_guard<std::mutex> lock (sent->mutex);
            ++sent->portsReleased;
        }

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            const std::lock_guard<std::mutex> lock (sent->mutex);
            sent->messages.push_back (message);
        }

    private:
        std::shared_ptr<SentMidi> sent;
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
            return std::make_unique<FakeMidiOutputPort> (sent);
        }
    };
}
