// The external MIDI output device: the message thread opens, replaces and
// closes it, and the host's thread lets go of it in releaseResources and opens
// it again in prepareToPlay. Each of these runs under midiDeviceLock, so that
// the device, its name and the output's switch change together whichever
// thread comes first; the audio thread takes no lock and hands every
// processed block to the device's sending thread.
#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>

void TactwrightAudioProcessor::closeMidiOutput()
{
    const std::lock_guard<std::mutex> held (midiDeviceLock);
    closeMidiOutputLocked();
}

void TactwrightAudioProcessor::closeMidiOutputLocked()
{
    // A device the host let go of is still the chosen one until it is closed here.
    const auto deviceName = getMidiOutputDeviceName();
    if (deviceName.isEmpty())
        return;

    printTrace ("Closing MIDI output device: %s\n", deviceName.toRawUTF8());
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
    const std::lock_guard<std::mutex> held (midiDeviceLock);
    setMidiOutputDeviceLocked (deviceName);
}

void TactwrightAudioProcessor::setMidiOutputDeviceLocked (const juce::String& deviceName)
{
    printTrace ("Setting MIDI output device to: %s\n", deviceName.toRawUTF8());
    closeMidiOutputLocked();

    midiOutputEnabled = openMidiOutputLocked (deviceName);
    if (midiOutputEnabled)
        printTrace ("Successfully opened MIDI device: %s\n", deviceName.toRawUTF8());
}

bool TactwrightAudioProcessor::openMidiOutputLocked (const juce::String& deviceName)
{
    const auto devices = midiOutputDevices->getAvailableDevices();
    const auto* device = std::find_if (devices.begin(), devices.end(),
                                       [&] (const juce::MidiDeviceInfo& info) { return info.name == deviceName; });
    if (device == devices.end())
    {
        printTrace ("MIDI device not found: %s\n", deviceName.toRawUTF8());
        return false;
    }

    auto port = midiOutputDevices->openDevice (device->identifier);
    if (port == nullptr)
    {
        printTrace ("Failed to open MIDI device: %s\n", deviceName.toRawUTF8());
        return false;
    }

    midiOutput.replace (std::move (port));
    midiOutputDeviceName.set (deviceName);
    ++midiOutputDeviceChanges;
    return true;
}

void TactwrightAudioProcessor::releaseMidiOutput()
{
    const std::lock_guard<std::mutex> held (midiDeviceLock);
    if (midiOutput.close())
        printTrace ("Released MIDI output device: %s\n", getMidiOutputDeviceName().toRawUTF8());
}

void TactwrightAudioProcessor::reopenMidiOutput()
{
    const std::lock_guard<std::mutex> held (midiDeviceLock);
    const auto deviceName = getMidiOutputDeviceName();
    if (deviceName.isEmpty() || midiOutput.isOpen())
        return;

    printTrace ("Reopening MIDI output device: %s\n", deviceName.toRawUTF8());
    // The output's switch stays as the user left it; a device that went away
    // or refuses to open is closed, and the window's selector says so.
    if (! openMidiOutputLocked (deviceName))
        closeMidiOutputLocked();
}

void TactwrightAudioProcessor::initialiseMidiOutput()
{
    const std::lock_guard<std::mutex> held (midiDeviceLock);
    printTrace ("Initializing MIDI output system...\n");
    closeMidiOutputLocked();

    const auto names = getAvailableMidiOutputDevices();
    printTrace ("Found %d MIDI output devices:\n", names.size());
    for (int i = 0; i < names.size(); ++i)
        printTrace ("  %d: %s\n", i, names[i].toRawUTF8());

    // A new processor sends to the first output of the system whenever one exists.
    if (getMidiOutputDeviceName().isEmpty() && ! names.isEmpty())
        setMidiOutputDeviceLocked (names[0]);
}

void TactwrightAudioProcessor::sendToMidiOutput (const juce::MidiBuffer& buffer) noexcept
{
    // Queued for the device's sending thread: nothing here waits for the device.
    midiOutput.sendBlock (buffer, midiChannel.load(), baseNote.load());
}
