// The external MIDI output device: the message thread opens, replaces and
// closes it (and a host thread closes it in releaseResources); the audio
// thread hands every processed block to its sending thread.
#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>

void TactwrightAudioProcessor::closeMidiOutput()
{
    if (! midiOutput.isOpen())
        return;

    printTrace ("Closing MIDI output device: %s\n", getMidiOutputDeviceName().toRawUTF8());
    midiOutput.close();
    midiOutputDeviceName.set ({});
    ++midiOutputDeviceChanges;
    midiOutputEnabled = false;
}

juce::StringArray TactwrightAudioProcessor::getAvailableMidiOutputDevices() const
{
    juce::StringArray names;
    for (const auto& device : midiOutputDevices->getAvailableDevices())
        names.add (device.name);
    return names;
}

void TactwrightAudioProcessor::setMidiOutputDevice (const juce::String& deviceName)
{
    printTrace ("Setting MIDI output device to: %s\n", deviceName.toRawUTF8());
    closeMidiOutput();

    const auto devices = midiOutputDevices->getAvailableDevices();
    const auto* device = std::find_if (devices.begin(), devices.end(),
                                       [&] (const juce::MidiDeviceInfo& info) { return info.name == deviceName; });
    if (device == devices.end())
    {
        printTrace ("MIDI device not found: %s\n", deviceName.toRawUTF8());
        midiOutputEnabled = false;
        return;
    }

    auto port = midiOutputDevices->openDevice (device->identifier);
    if (port == nullptr)
    {
        printTrace ("Failed to open MIDI device: %s\n", deviceName.toRawUTF8());
        midiOutputEnabled = false;
        return;
    }

    midiOutput.replace (std::move (port));
    midiOutputDeviceName.set (deviceName);
    ++midiOutputDeviceChanges;
    midiOutputEnabled = true;
    printTrace ("Successfully opened MIDI device: %s\n", deviceName.toRawUTF8());
}

void TactwrightAudioProcessor::initialiseMidiOutput()
{
    printTrace ("Initializing MIDI output system...\n");
    closeMidiOutput();

    const auto names = getAvailableMidiOutputDevices();
    printTrace ("Found %d MIDI output devices:\n", names.size());
    for (int i = 0; i < names.size(); ++i)
        printTrace ("  %d: %s\n", i, names[i].toRawUTF8());

    // A new processor sends to the first output of the system whenever one exists.
    if (getMidiOutputDeviceName().isEmpty() && ! names.isEmpty())
        setMidiOutputDevice (names[0]);
}

void TactwrightAudioProcessor::sendToMidiOutput (const juce::MidiBuffer& buffer) noexcept
{
    // Queued for the device's sending thread: nothing here waits for the device.
    midiOutput.sendBlock (buffer, midiChannel.load(), baseNote.load());
}
