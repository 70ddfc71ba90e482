#include "processor/ExternalMidiOutput.h"

namespace
{
    class SystemMidiOutputPort final : public MidiOutputPort
    {
    public:
        explicit SystemMidiOutputPort (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}

        void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

    private:
        std::unique_ptr<juce::MidiOutput> output;
    };

    class SystemMidiOutputDevices final : public MidiOutputDevices
    {
    public:
        juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
        {
            return juce::MidiOutput::getAvailableDevices();
        }

        std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override
        {
            if (auto output = juce::MidiOutput::openDevice (identifier))
                return std::make_unique<SystemMidiOutputPort> (std::move (output));
            return nullptr;
        }
    };

    class NoMidiOutputDevices final : public MidiOutputDevices
    {
    public:
        juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return {}; }
        std::unique_ptr<MidiOutputPort> openDevice (const juce::String&) override { return nullptr; }
    };

    bool isNoteOnOrOff (const juce::MidiMessage& m) noexcept
    {
        const auto status = m.getRawDataSize() > 0 ? (m.getRawData()[0] & 0xF0) : 0;
        return status == 0x80 || status == 0x90;
    }
}

std::unique_ptr<MidiOutputDevices> MidiOutputDevices::createSystemDevices()
{
    return std::make_unique<SystemMidiOutputDevices>();
}

std::unique_ptr<MidiOutputDevices> MidiOutputDevices::createNoDevices()
{
    return std::make_unique<NoMidiOutputDevices>();
}

ExternalMidiOutput::~ExternalMidiOutput() = default;

void ExternalMidiOutput::replace (std::unique_ptr<MidiOutputPort> newDevice)
{
    {
        // Held only for the swap: the old device is released after the lock,
        // so the audio thread is never kept waiting by a device's shutdown.
        const juce::SpinLock::ScopedLockType swap (deviceLock);
        std::swap (device, newDevice);
        open = device != nullptr;
    }
    newDevice.reset();
}

bool ExternalMidiOutput::close()
{
    const bool wasOpen = isOpen();
    replace (nullptr);
    return wasOpen;
}

bool ExternalMidiOutput::isOpen() const noexcept
{
    return open.load();
}

bool ExternalMidiOutput::sendBlock (const juce::MidiBuffer& buffer, int channel, int baseNote) noexcept
{
    const juce::SpinLock::ScopedTryLockType sending (deviceLock);
    if (! sending.isLocked())
        return false;

    if (device == nullptr)
        return true;

    for (const auto event : buffer)
    {
        auto message = rewriteForDevice (event.getMessage(), channel, baseNote);
        message.setTimeStamp (event.samplePosition);
        device->sendMessageNow (message);
    }
    return true;
}

juce::MidiMessage ExternalMidiOutput::rewriteForDevice (const juce::MidiMessage& message, int channel, int baseNote) noexcept
{
    if (! isNoteOnOrOff (message))
        return message;

    auto copy = message;
    if (channel >= 1 && channel <= 16)
        copy.setChannel (channel);

    if (baseNote != 36)
    {
        const int moved = copy.getNoteNumber() + baseNote - 36;
        if (moved >= 0 && moved <= 127)
            copy.setNoteNumber (moved);
    }
    return copy;
}
