#include "editor/GrooveUI.h"

#include "diagnostics/DeferredTrace.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/Theme.h"

// The external MIDI output controls: the device, whether the groove's notes
// go to it, and the channel and base note they are sent with. The controls
// show the processor's settings without notifying anyone, when the panel is
// built and on every tick of its timer (which compares the values the
// controls hold, and reads the device's name only when the processor counted
// a change), so that opening the window changes nothing and a device that
// could not be opened again when the host prepared the plug-in is shown closed;
// only the user's own changes reach the processor, which outlives the controls.
// Picking a device always opens it, also the one the selector shows already.

namespace
{
    std::unique_ptr<juce::Slider> makeBarSlider (const char* name, double minimum, double maximum, const char* tooltip)
    {
        auto slider = std::make_unique<juce::Slider> (name);
        slider->setRange (minimum, maximum, 1.0);
        slider->setSliderStyle (juce::Slider::LinearBar);
        slider->setTooltip (tooltip);
        slider->setColour (juce::Slider::backgroundColourId, ThemeColours::surface);
        slider->setColour (juce::Slider::trackColourId, ThemeColours::electricCyan.withAlpha ((juce::uint8) 102));
        slider->setColour (juce::Slider::textBoxTextColourId, ThemeColours::textPrimary);
        slider->setColour (juce::Slider::textBoxOutlineColourId, ThemeColours::outline);
        return slider;
    }

    /** The slider's value, truncated, goes into the processor's setting whenever the user moves it. */
    void connectToSetting (juce::Slider& slider, TactwrightAudioProcessor& processor, std::atomic<int>& setting,
                           const char* traceFormat)
    {
        slider.onValueChange = [&slider, &processor, &setting, traceFormat]
        {
            const int value = (int) slider.getValue();
            setting = value;
            processor.openSaveGate();
            printTrace (traceFormat, value);
        };
    }

    std::unique_ptr<juce::Label> makeCaption (const char* name, const char* text, juce::Colour colour)
    {
        auto label = std::make_unique<juce::Label> (name, text);
        label->setColour (juce::Label::textColourId, colour);
        label->setFont (getThemeFont (10.0f));
        return label;
    }
}

void GrooveUI::createMidiOutputControls()
{
    try
    {
        printTrace ("=== CREATING MIDI OUTPUT CONTROLS ===\n");

        midiOutputToggle = std::make_unique<juce::ToggleButton> ("MIDI Out");
        midiOutputToggle->setName ("MIDI Out");
        midiOutputToggle->setTooltip ("Enable/disable external MIDI output to hardware devices");
        midiOutputToggle->setColour (juce::ToggleButton::textColourId, ThemeColours::textPrimary);
        midiOutputToggle->setColour (juce::ToggleButton::tickColourId, ThemeColours::electricCyan);
        midiOutputToggle->setToggleState (processorRef->midiOutputEnabled.load(), juce::dontSendNotification);
        midiOutputToggle->onClick = [this]
        {
            if (midiOutputToggle == nullptr || processorRef == nullptr)
                return;
            const bool enabled = midiOutputToggle->getToggleState();
            processorRef->midiOutputEnabled = enabled;
            processorRef->openSaveGate();
            printTrace ("MIDI output %s\n", enabled ? "enabled" : "disabled");
        };
        addAndMakeVisible (*midiOutputToggle);
        printTrace ("SUCCESS: MIDI output enabled toggle created\n");

        midiDeviceSelector = std::make_unique<MenuChoiceComboBox> ("MidiDeviceSelector");
        midiDeviceSelector->setTooltip ("Select MIDI output device for external hardware");
        midiDeviceSelector->onChange = [this]
        {
            if (midiDeviceSelector == nullptr || processorRef == nullptr)
                return;
            const auto device = midiDeviceSelector->getText();
            processorRef->openSaveGate();
            if (device != "None")
            {
                processorRef->setMidiOutputDevice (device);
                printTrace ("MIDI device changed to: %s\n", device.toRawUTF8());
            }
            else
            {
                processorRef->closeMidiOutput();
                printTrace ("MIDI output disabled\n");
            }
            // Opening a device switches the output on, closing one off, and a
            // device that failed to open is not shown as chosen.
            showOpenMidiDevice();
            syncMidiOutputControls();
        };
        addAndMakeVisible (*midiDeviceSelector);
        printTrace ("SUCCESS: MIDI device selector created\n");

        midiChannelSlider = makeBarSlider ("MidiChannel", 1.0, 16.0, "MIDI channel for external output (1-16)");
        midiChannelSlider->setValue (processorRef->midiOutputChannel().load(), juce::dontSendNotification);
        connectToSetting (*midiChannelSlider, *processorRef, processorRef->midiOutputChannel(),
                          "MIDI channel changed to: %d\n");
        addAndMakeVisible (*midiChannelSlider);
        printTrace ("SUCCESS: MIDI channel slider created\n");

        midiBaseNoteSlider = makeBarSlider ("MidiBaseNote", 0.0, 127.0,
                                            "Base MIDI note for drum mapping (0-127, default 36=C2)");
        midiBaseNoteSlider->setValue (processorRef->midiOutputBaseNote().load(), juce::dontSendNotification);
        connectToSetting (*midiBaseNoteSlider, *processorRef, processorRef->midiOutputBaseNote(),
                          "MIDI base note changed to: %d\n");
        addAndMakeVisible (*midiBaseNoteSlider);
        printTrace ("SUCCESS: MIDI base note slider created\n");

        midiOutputLabel = makeCaption ("MidiOutputLabel", "MIDI Output", ThemeColours::textPrimary);
        midiChannelLabel = makeCaption ("MidiChannelLabel", "Channel", ThemeColours::textSecondary);
        midiBaseNoteLabel = makeCaption ("MidiBaseNoteLabel", "Base Note", ThemeColours::textSecondary);
        for (auto* label : { midiOutputLabel.get(), midiChannelLabel.get(), midiBaseNoteLabel.get() })
            addAndMakeVisible (*label);

        populateMidiDeviceSelector();
        printTrace ("SUCCESS: All MIDI output controls created successfully\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR creating MIDI output controls: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR creating MIDI output controls\n");
    }
}

void GrooveUI::populateMidiDeviceSelector()
{
    if (midiDeviceSelector == nullptr || processorRef == nullptr)
        return;

    const auto devices = processorRef->getAvailableMidiOutputDevices();
    midiDeviceSelector->clear (juce::dontSendNotification);
    midiDeviceSelector->addItem ("None", 1);
    // Device i keeps the id i + 2 also when a nameless device before it gets no item.
    for (int i = 0; i < devices.size(); ++i)
        if (devices[i].isNotEmpty())
            midiDeviceSelector->addItem (devices[i], i + 2);

    showOpenMidiDevice();
}

void GrooveUI::showOpenMidiDevice()
{
    if (midiDeviceSelector == nullptr || processorRef == nullptr)
        return;

    // Counted before the name is read: a change that comes in between shows on the next tick.
    shownMidiDeviceChanges = processorRef->getMidiOutputDeviceChanges();
    const auto openDevice = processorRef->getMidiOutputDeviceName();
    if (openDevice.isEmpty())
        midiDeviceSelector->setSelectedId (1, juce::dontSendNotification);
    else if (! selectItemByText (*midiDeviceSelector, openDevice))
        midiDeviceSelector->setText (openDevice, juce::dontSendNotification); // a device that came later
}

void GrooveUI::syncMidiOutputControls()
{
    if (processorRef == nullptr)
        return;

    // On a tick the device's name is read only when the device changed.
    if (midiDeviceSelector != nullptr && processorRef->getMidiOutputDeviceChanges() != shownMidiDeviceChanges
        && ! midiDeviceSelector->isPopupActive())
        showOpenMidiDevice();

    if (midiOutputToggle != nullptr)
        midiOutputToggle->setToggleState (processorRef->midiOutputEnabled.load(), juce::dontSendNotification);

    // A slider under the user's hand keeps what the user drags.
    for (auto [slider, setting] : { std::pair (midiChannelSlider.get(), processorRef->midiOutputChannel().load()),
                                    std::pair (midiBaseNoteSlider.get(), processorRef->midiOutputBaseNote().load()) })
        if (slider != nullptr && ! slider->isMouseButtonDown() && (int) slider->getValue() != setting)
            slider->setValue ((double) setting, juce::dontSendNotification);
}
