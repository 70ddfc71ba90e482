#include "processor/TactwrightAudioProcessor.h"

#include "processor/CrashGuardScope.h"

namespace
{
    /** Stand-in window until the real editor exists. */
    class PlaceholderEditor : public juce::AudioProcessorEditor
    {
    public:
        explicit PlaceholderEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
        {
            setSize (1200, 700);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xFF1A1A25));
            g.setColour (juce::Colours::white);
            g.setFont (juce::Font (24.0f));
            g.drawText ("Swingloom", getLocalBounds(), juce::Justification::centred);
        }
    };
}

TactwrightAudioProcessor::TactwrightAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

TactwrightAudioProcessor::~TactwrightAudioProcessor() = default;

const juce::String TactwrightAudioProcessor::getName() const { return "Swingloom"; }

void TactwrightAudioProcessor::prepareToPlay (double, int) {}

void TactwrightAudioProcessor::releaseResources() {}

void TactwrightAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    CrashGuardScope guard;
    // Audio passes through unchanged: the input channels are the output channels.
}

double TactwrightAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TactwrightAudioProcessor::acceptsMidi() const { return true; }
bool TactwrightAudioProcessor::producesMidi() const { return true; }
bool TactwrightAudioProcessor::isMidiEffect() const { return true; }

juce::AudioProcessorEditor* TactwrightAudioProcessor::createEditor()
{
    return new PlaceholderEditor (*this);
}

bool TactwrightAudioProcessor::hasEditor() const { return true; }

int TactwrightAudioProcessor::getNumPrograms() { return 1; }
int TactwrightAudioProcessor::getCurrentProgram() { return 0; }
void TactwrightAudioProcessor::setCurrentProgram (int) {}
const juce::String TactwrightAudioProcessor::getProgramName (int) { return {}; }
void TactwrightAudioProcessor::changeProgramName (int, const juce::String&) {}

void TactwrightAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void TactwrightAudioProcessor::setStateInformation (const void*, int) {}

bool TactwrightAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet();
}

// JUCE's VST3 client creates one processor per plug-in instance through this hook.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TactwrightAudioProcessor();
}
