#pragma once

#include <JuceHeader.h>

#include "library/TemplateLibrary.h"
#include "library/VelocityPatterns.h"
#include "model/LiveGrooveEditor.h"
#include "processor/ExternalMidiOutput.h"
#include "processor/GrooveChange.h"

#include <atomic>
#include <memory>

/** The plug-in's host-facing audio processor: a stereo instrument with MIDI in
    and out that plays the current groove as MIDI in time with the host.

    It builds and owns the whole engine (template library, velocity patterns,
    live editor, external MIDI output), saves and restores the host state, and
    tells the editor window about changes through its change broadcast and
    GrooveChangeMessages.

    Threads: processBlock() runs on the host's audio thread; everything else on
    the message thread. The values the two threads share are atomics; the
    external MIDI output device is handed over through ExternalMidiOutput. */
class TactwrightAudioProcessor : public juce::AudioProcessor,
                                 public juce::ChangeBroadcaster
{
public:
    /** Opens the system's MIDI outputs. */
    TactwrightAudioProcessor();
    /** Opens the MIDI outputs of the given device list (tests supply their own). */
    explicit TactwrightAudioProcessor (std::unique_ptr<MidiOutputDevices> midiOutputDevices);
    ~TactwrightAudioProcessor() override;

    //==============================================================================
    // juce::AudioProcessor

    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    /** Writes the "TactwrightState" tree; leaves the block untouched until the
        processor is ready to save (a readable restore, or 1000 ms after the
        first prepareToPlay without one). */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Restores a "TactwrightState" tree and rebuilds the live groove from it. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Engine and state, for the editor window

    LiveGrooveEditor* getLiveGrooveEditor() const noexcept { return liveGrooveEditor.get(); }
    VelocityPatterns* getVelocityPatterns() const noexcept { return velocityPatterns.get(); }
    TemplateLibrary& getTemplateLibrary() noexcept { return templateLibrary; }

    juce::String getCurrentTemplateName() const { return currentTemplate; }
    juce::String getSelectedVelocityPattern() const { return selectedVelocityPattern; }
    juce::Array<PatternCategory> getCategorizedVelocityPatterns() const;
    /** The live editor's published groove, or null. */
    GrooveTemplate* getCurrentGroove() const;

    int getTimingParadigm() const noexcept { return timingParadigm.load(); }

    /** The host's transport as the last audio block saw it. */
    bool isTransportPlaying() const noexcept { return isPlaying.load(); }
    double getPositionInSixteenths() const noexcept { return pos16.load(); }

    /** The host tempo of the last audio block (traced on every call). */
    double getCurrentBPM() const;
    /** The first rate above 8000 Hz of the host's, the one given to
        prepareToPlay and the one the audio thread last saw; else 48000. */
    double getCurrentSampleRate() const;

    /** Snaps the editor window's scale to 0.5, 0.75 or 1.0 (anything that is not
        a number becomes 1.0) and sends a plain change message. */
    void setPluginScale (float scale);
    static float snapPluginScale (float scale) noexcept;

    /** Puts the library's template of this name into the live editor and makes
        it the current template; false when the library has no such template or
        the live editor cannot take it. */
    bool loadTemplate (const juce::String& name);

    //==============================================================================
    // Change notifications (any thread)

    /** Stores the type in lastChangeType and sends the change broadcast, which
        reaches the listeners later on the message thread (several sends
        collapse into one delivery). */
    void sendGrooveChangeMessage (int type);
    /** Hands a GrooveChangeMessage to the open editor window's handler: at once
        on the message thread, later through an asynchronous call otherwise. */
    void sendGrooveChangeMessageToEditor (int type);
    /** Sends PatternModified later, from the message thread. */
    void sendPatternModifiedAsync();

    //==============================================================================
    // External MIDI output device (message thread, except sendToMidiOutput)

    /** Closes the open device, clearing its name and disabling the output. */
    void closeMidiOutput();
    /** Device names in the system's order, duplicates kept. */
    juce::StringArray getAvailableMidiOutputDevices() const;
    /** Closes the open device and opens the first whose name equals this one;
        midiOutputEnabled tells whether that worked. */
    void setMidiOutputDevice (const juce::String& deviceName);
    /** Opens the first available device when none is chosen yet. */
    void initialiseMidiOutput();
    juce::String getMidiOutputDeviceName() const { return midiOutputDeviceName; }
    /** Audio thread: sends every event to the open device, re-channelled and
        transposed by midiChannel and baseNote. */
    void sendToMidiOutput (const juce::MidiBuffer& buffer) noexcept;

    /** Prints the state of the library, the MIDI groove folders, the theme's
        colours and the live editor. Changes nothing. */
    void printDiagnosticReport();

    //==============================================================================
    // Settings the editor window reads and writes directly (message thread
    // unless atomic; the atomics are also read or written by the audio thread).

    std::atomic<bool> midiOutputEnabled { false };
    std::atomic<int> midiChannel { 1 };  // 1..16; any other value keeps the events' channel
    std::atomic<int> baseNote { 36 };    // 36 leaves the note numbers alone
    juce::String currentTemplate { "Default" };
    juce::String selectedVelocityPattern;
    juce::String selectedGroove2;
    int selectedCombinationMethod = 0;
    std::atomic<double> sampleRate { 48000.0 };      // given to the last prepareToPlay
    std::atomic<double> currentBPM { 120.0 };        // host tempo of the last audio block
    int activeNumSteps = 64;
    float pluginScale = 1.0f;                        // 0.5, 0.75 or 1.0
    std::atomic<int> lastChangeType { PatternModified };
    std::atomic<int> timingParadigm { Swingloom::Sixteenths };

private:
    /** Sets the live editor's and the library's callbacks to send change messages. */
    void setupSystemCallbacks();
    void initialiseSystem();

    /** Switches the live groove to a timing division. STAND-IN until
        LiveGrooveEditor::setTimingParadigm exists: see the definition. */
    void setLiveEditorTimingParadigm (Swingloom::TimingDivision division);

    /** A weak reference for posted calls and one-shots, which must do nothing
        once the processor is gone. */
    juce::WeakReference<TactwrightAudioProcessor> weakThis() { return this; }

    /** The restore of a readable "TactwrightState" tree. */
    void restoreState (const juce::ValueTree& state);
    /** Rebuilds the live groove from the per-step properties of a state. */
    void restoreCustomGroove (const juce::ValueTree& state, int activeSteps);
    /** A state that is not a readable tree: a legacy one is ignored, anything
        else resets the timing division. */
    void restoreUnreadableState (const void* data, int sizeInBytes);

    //==============================================================================
    std::atomic<bool> stateRestored { false };     // set by every restore
    std::atomic<bool> readyToSaveState { false };  // gate of getStateInformation

    TemplateLibrary templateLibrary;
    std::unique_ptr<LiveGrooveEditor> liveGrooveEditor;
    std::unique_ptr<VelocityPatterns> velocityPatterns;

    // Written by the audio thread for the rest of the system.
    std::atomic<double> pos16 { 0.0 };               // host position in sixteenth notes
    std::atomic<bool> isPlaying { false };           // play state of the last block that had a position
    std::atomic<double> processSampleRate { 48000.0 };

    std::unique_ptr<MidiOutputDevices> midiOutputDevices;
    ExternalMidiOutput midiOutput;
    juce::String midiOutputDeviceName;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TactwrightAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TactwrightAudioProcessor)
};
