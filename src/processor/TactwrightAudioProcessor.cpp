#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWords.h"
#include "editor/TactwrightEditor.h"
#include "model/UsableNumber.h"

#include <cmath>
#include <optional>

namespace
{
    constexpr double fallbackSampleRate = 48000.0;
    constexpr double minimumSampleRate = 8000.0;
    constexpr double defaultBpm = 120.0;

    /** Host state saving is allowed this long after the first prepareToPlay without a restore. */
    constexpr int saveGateDelayMs = 1000;
    constexpr int diagnosticReportDelayMs = 1000;

    /** The diagnostic report is printed once per process, whatever the number of instances. */
    std::atomic<bool> diagnosticReportScheduled { false };

    /** The host's transport for one audio block. */
    struct Transport
    {
        double bpm = defaultBpm;
        std::optional<double> positionInSixteenths;
        std::optional<juce::int64> timeInSamples;
        std::optional<PlaybackTimeline::Loop> loop; // in sixteenths, while the host loops
        bool playing = false;
        bool hasPosition = false;
    };

    Transport readTransport (juce::AudioPlayHead* playHead) noexcept
    {
        Transport transport;
        if (playHead == nullptr)
            return transport;

        const auto position = playHead->getPosition();
        if (! position.hasValue())
            return transport;

        // A tempo of zero, below zero or not finite would stop time: it counts as no tempo.
        if (const auto bpm = position->getBpm(); bpm.hasValue() && Swingloom::isUsable (*bpm))
            transport.bpm = *bpm;
        // A position that is not a finite number counts as the start.
        if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
            transport.positionInSixteenths = *ppq * 4.0;
        if (const auto samples = position->getTimeInSamples(); samples.hasValue())
            transport.timeInSamples = *samples;
        if (const auto loop = position->getLoopPoints(); loop.hasValue() && position->getIsLooping())
            transport.loop = PlaybackTimeline::Loop { loop->ppqStart * 4.0, loop->ppqEnd * 4.0 };
        transport.playing = position->getIsPlaying();
        transport.hasPosition = true;
        return transport;
    }
}

//==============================================================================
TactwrightAudioProcessor::TactwrightAudioProcessor()
    : TactwrightAudioProcessor (MidiOutputDevices::createSystemDevices())
{
}

TactwrightAudioProcessor::TactwrightAudioProcessor (std::unique_ptr<MidiOutputDevices> devices)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      velocityPatterns (std::make_unique<VelocityPatterns>()),
      midiOutputDevices (std::move (devices))
{
    printTrace ("\n=== TACTWRIGHTAUDIOPROCESSOR CONSTRUCTOR ===\n");
    printTrace ("  Timestamp: %lld ms since epoch\n", (long long) juce::Time::currentTimeMillis());
    printTrace ("  Initial activeNumSteps: %d (16 per bar x 4 bars)\n", activeNumSteps.load());
    printTrace ("  State restored flag: %s\n", trueFalse (stateRestored));

    templateLibrary.loadBuiltInTemplates();
    templateLibrary.debugTemplateState ("After loadBuiltInTemplates in constructor");

    printTrace ("\n=== LOADING REFERENCE GROOVES ===\n");
    try
    {
        templateLibrary.loadReferenceGroovesFromResources (getCurrentSampleRate(), defaultBpm);
        printTrace ("Total templates available: %d\n", templateLibrary.getTemplateNames().size());
        printTrace ("Categories loaded:\n");
        for (const auto& category : templateLibrary.getCategories())
            printTrace ("  %s: %d templates\n", category.toRawUTF8(),
                        templateLibrary.getTemplatesInCategory (category).size());
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR loading reference grooves: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR loading reference grooves\n");
    }
    printTrace ("=== REFERENCE GROOVES INITIALIZATION COMPLETE ===\n\n");

    liveGrooveEditor = std::make_unique<LiveGrooveEditor>();
    if (liveGrooveEditor->hasValidGroove())
    {
        const int total = liveGrooveEditor->getStepsPerBar() * liveGrooveEditor->getNumBars();
        printTrace ("LiveGrooveEditor verification: %d steps per bar x %d bars = %d total\n",
                    liveGrooveEditor->getStepsPerBar(), liveGrooveEditor->getNumBars(), total);
        if (total != 64)
            printTrace ("WARNING: LiveGrooveEditor total steps is %d, expected 64!\n", total);
    }

    setupSystemCallbacks();
    initialiseSystem();
    printTrace ("TactwrightAudioProcessor initialization complete\n");
}

TactwrightAudioProcessor::~TactwrightAudioProcessor()
{
    // A posted call or one-shot may be running on the message thread while the
    // host destroys the processor on another: wait for it to end; calls still
    // pending find nothing from here on.
    lifetime.revoke();

    printTrace ("=== PROCESSOR DESTRUCTOR CALLED ===\n");
    liveGrooveEditor.reset();
    velocityPatterns.reset();
}

void TactwrightAudioProcessor::setupSystemCallbacks()
{
    printTrace ("=== SETTING UP SYSTEM CALLBACKS ===\n");

    // The callbacks fire while the live editor's or the library's lock is held:
    // they only trace and send change messages, never re-enter the engine.
    liveGrooveEditor->onStepChanged = [this] (int step)
    {
        printTrace ("Step %d changed in LiveGrooveEditor\n", step);
        openSaveGate();
        sendGrooveChangeMessage (PatternModified);
    };
    liveGrooveEditor->onGrooveModified = [this]
    {
        printTrace ("Groove modified in LiveGrooveEditor\n");
        openSaveGate();
        sendGrooveChangeMessage (PatternModified);
    };
    printTrace (" LiveGrooveEditor callbacks configured\n");

    templateLibrary.onTemplateLoaded = [this] (const juce::String& name)
    {
        printTrace ("Template loaded notification: '%s'\n", name.toRawUTF8());
        sendGrooveChangeMessage (TemplateChanged);
    };
    templateLibrary.onTemplateImported = [this] (const juce::String& name)
    {
        printTrace ("Template imported notification: '%s'\n", name.toRawUTF8());
        sendGrooveChangeMessage (LibraryChanged);
    };
    templateLibrary.onLibraryChanged = [this]
    {
        printTrace ("Template library changed notification\n");
        sendGrooveChangeMessage (LibraryChanged);
    };
    printTrace (" TemplateLibrary callbacks configured\n");
    printTrace (" VelocityPatterns callbacks configured\n");

    printTrace ("System callbacks setup complete\n");
    printTrace ("=== SYSTEM CALLBACKS SETUP COMPLETE ===\n");
}

void TactwrightAudioProcessor::initialiseSystem()
{
    printTrace ("=== PROCESSOR SYSTEM INITIALIZATION START ===\n");
    printTrace ("Templates available at system init: %d\n", templateLibrary.getTemplateNames().size());
    initialiseMidiOutput();
    printTrace ("=== PROCESSOR SYSTEM INITIALIZATION COMPLETE ===\n");
}

//==============================================================================
const juce::String TactwrightAudioProcessor::getName() const { return "Swingloom"; }

void TactwrightAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    printTrace ("=== PREPARE TO PLAY CALLED ===\n");
    printTrace ("  Sample rate: %.1f, Block size: %d\n", newSampleRate, maximumExpectedSamplesPerBlock);
    printTrace ("  State restored flag: %s\n", trueFalse (stateRestored));
    printTrace ("  Current template: '%s'\n", currentTemplate.get().toRawUTF8());

    // A host can announce a rate of 0: nothing may convert time with that, so the
    // processor's fallback applies before anything stores or uses the rate.
    const double rate = newSampleRate > minimumSampleRate ? newSampleRate : getCurrentSampleRate();
    sampleRate = rate;
    liveGrooveEditor->setSampleRate (rate);

    // A device the host let go of in releaseResources plays again.
    reopenMidiOutput();

    // Room for the host's incoming events as well as the busiest block's.
    reservedMidi.clear();
    reservedMidi.ensureSize (2 * busiestBlockMidiBytes);
    reservedStorage = reservedMidi.data.getRawDataPointer();

    if (stateRestored || currentTemplate.get().isNotEmpty())
    {
        printTrace ("prepareToPlay: State was restored or template exists, not loading default.\n");
        printTrace ("  Current active steps: %d\n", liveGrooveEditor->getActiveStepCount());
    }
    else
    {
        printTrace ("prepareToPlay: No state restored and no template - loading default 'Straight'.\n");
        loadTemplate ("Straight");
    }

    // Without a restore the host may save once the plug-in has settled; a
    // restore that comes first, or the user's first change, enables saving itself.
    if (! readyToSaveState && ! stateRestored)
        juce::Timer::callAfterDelay (saveGateDelayMs, [weak = weakThis()]
        {
            if (const auto processor = weak.lock())
                if (! processor->stateRestored)
                    processor->readyToSaveState = true;
        });

    if (! diagnosticReportScheduled.exchange (true))
        juce::Timer::callAfterDelay (diagnosticReportDelayMs, [weak = weakThis()]
        {
            if (const auto processor = weak.lock())
                processor->printDiagnosticReport();
        });
}

void TactwrightAudioProcessor::forgetDiagnosticReportScheduleForTests() noexcept
{
    diagnosticReportScheduled = false;
}

void TactwrightAudioProcessor::releaseResources()
{
    releaseMidiOutput();
    printTrace ("Audio processor resources released\n");
}

void TactwrightAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    CrashGuardScope guard;
    const juce::ScopedNoDenormals noDenormals;

    // Audio passes through: the input channels are the output channels, extra outputs are silent.
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    const auto transport = readTransport (getPlayHead());
    if (transport.hasPosition)
        isPlaying = transport.playing;
    currentBPM = transport.bpm;
    pos16 = transport.positionInSixteenths.value_or (0.0);
    processSampleRate = getSampleRate();

    // While the transport plays on, each block continues where the previous
    // one ended, brought onto the host's tempo map and wrapped at its loop; the
    // host's position alone, rounded as many hosts report it, would play some
    // steps twice and skip others. A relocation ends what sounds.
    PlaybackTimeline::Block block;
    if (transport.playing)
        block = playbackTimeline.advance ({ transport.bpm, getSampleRate(), transport.positionInSixteenths,
                                            transport.timeInSamples, transport.loop },
                                          buffer.getNumSamples());
    else
        playbackTimeline.stop();
    if (block.relocated)
        liveGrooveEditor->endSoundingNotesAtNextBlock();

    // Events are written into the host's buffer, which keeps its capacity from
    // block to block (juce::MidiBuffer::clear does not free). Unless it holds
    // the room reserved in prepareToPlay already, that room is swapped in
    // first, whatever room the host's buffer had.
    giveRoomForBusiestBlock (midiMessages);
    if (! transport.playing)
    {
        // Nothing plays while the transport stands, host MIDI included; notes
        // still sounding from the last playing block end at its first sample.
        midiMessages.clear();
        liveGrooveEditor->flushPendingNoteOffs (midiMessages, 0);
    }
    else if (midiMessages.isEmpty())
    {
        try
        {
            liveGrooveEditor->generateMidiGrooveFromProcessor (midiMessages, buffer.getNumSamples(), block.bpm,
                                                               getSampleRate(), block.playback);
        }
        catch (const std::exception&)
        {
            // The block goes out with whatever was written.
        }
    }
    else
    {
        // Host MIDI passes through unchanged; groove notes already sounding still end on time.
        liveGrooveEditor->renderPendingNoteOffs (midiMessages, buffer.getNumSamples());
    }

    if (midiOutputEnabled && ! midiMessages.isEmpty() && midiOutput.isOpen())
        sendToMidiOutput (midiMessages);
}

void TactwrightAudioProcessor::giveRoomForBusiestBlock (juce::MidiBuffer& midi) noexcept
{
    if (reservedStorage == nullptr || midi.data.getRawDataPointer() == reservedStorage
        || reservedMidi.data.getRawDataPointer() != reservedStorage)
        return; // the host holds the reserve already, or has replaced its buffer since it took it

    // The host's events go along. The reserve takes about 110 KB of them
    // without growing; a block that brought more would allocate here, once.
    reservedMidi.clear();
    reservedMidi.addEvents (midi, 0, -1, 0);
    midi.swapWith (reservedMidi);
}

double TactwrightAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TactwrightAudioProcessor::acceptsMidi() const { return true; }
bool TactwrightAudioProcessor::producesMidi() const { return true; }
bool TactwrightAudioProcessor::isMidiEffect() const { return true; }

juce::AudioProcessorEditor* TactwrightAudioProcessor::createEditor()
{
    printTrace ("=== Creating Swingloom Editor ===\n");
    try
    {
        auto* editor = new TactwrightEditor (*this);
        printTrace (" TactwrightAudioProcessorEditor created successfully\n");
        return editor;
    }
    catch (const std::exception& e)
    {
        printTrace ("EXCEPTION creating editor: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN EXCEPTION creating editor\n");
    }
    return nullptr;
}

bool TactwrightAudioProcessor::hasEditor() const { return true; }

int TactwrightAudioProcessor::getNumPrograms() { return 1; }
int TactwrightAudioProcessor::getCurrentProgram() { return 0; }
void TactwrightAudioProcessor::setCurrentProgram (int) {}
// Hosts and validators list the one program by name: an empty name fails VST3 validation.
const juce::String TactwrightAudioProcessor::getProgramName (int) { return "Default"; }
void TactwrightAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TactwrightAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet();
}

//==============================================================================
juce::Array<PatternCategory> TactwrightAudioProcessor::getCategorizedVelocityPatterns() const
{
    return velocityPatterns->getCategorizedPatterns();
}

GrooveTemplate* TactwrightAudioProcessor::getCurrentGroove() const
{
    return liveGrooveEditor->getActiveGroove();
}

double TactwrightAudioProcessor::getCurrentBPM() const
{
    const double bpm = currentBPM;
    printTrace ("TactwrightAudioProcessor::getCurrentBPM() returning %.1f\n", bpm);
    return bpm;
}

double TactwrightAudioProcessor::getCurrentSampleRate() const
{
    for (const double rate : { getSampleRate(), sampleRate.load(), processSampleRate.load() })
        if (rate > minimumSampleRate)
            return rate;

    printTrace ("WARNING: No valid sample rate found, using fallback 48000 Hz\n");
    return fallbackSampleRate;
}

float TactwrightAudioProcessor::snapPluginScale (float scale) noexcept
{
    if (scale <= 0.625f)
        return 0.5f;
    if (scale <= 0.875f)
        return 0.75f;
    return 1.0f; // above, or not a number
}

void TactwrightAudioProcessor::setPluginScale (float scale)
{
    pluginScale = snapPluginScale (scale);
    openSaveGate();
    sendChangeMessage();
}

void TactwrightAudioProcessor::switchTimingDivision (Swingloom::TimingDivision division)
{
    liveGrooveEditor->setTimingParadigm (division);
    followLiveDivision();
}

bool TactwrightAudioProcessor::followLiveDivision()
{
    const int division = liveGrooveEditor->getTimingParadigm();
    return timingParadigm.exchange (division) != division;
}

void TactwrightAudioProcessor::openSaveGate()
{
    if (! readyToSaveState.exchange (true))
        printTrace ("State saving enabled by the first change of the user's\n");
}

void TactwrightAudioProcessor::setBlockMessageListener (juce::MessageListener* listener)
{
    liveGrooveEditor->setBlockMessageListener (listener);
    printTrace ("TactwrightAudioProcessor: Block message listener registered with LiveGrooveEditor\n");
}

const StepGridDragState* TactwrightAudioProcessor::findStepGridDragState() const
{
    // The window is created and deleted on this (the message) thread, the only
    // caller: it cannot go while it is used here, and no lock is needed for
    // it. (The callback lock above all must not be taken: the host holds it
    // around every audio block.)
    return dynamic_cast<const StepGridDragState*> (getActiveEditor());
}

//==============================================================================
void TactwrightAudioProcessor::sendGrooveChangeMessage (int type)
{
    printTrace ("\n=== Processor sending groove change message: Type=%d ===\n", type);
    lastChangeType = type;
    sendChangeMessage();
    printTrace (" Change message sent to listeners\n");
}

void TactwrightAudioProcessor::sendGrooveChangeMessageToEditor (int type)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([weak = weakThis(), type]
        {
            if (const auto processor = weak.lock())
                processor->sendGrooveChangeMessageToEditor (type);
        });
        return;
    }

    // The editor window is the processor's only editor that listens for messages.
    if (auto* editor = dynamic_cast<juce::MessageListener*> (getActiveEditor()))
    {
        GrooveChangeMessage message (type);
        editor->handleMessage (message);
    }
}

void TactwrightAudioProcessor::sendPatternModifiedAsync()
{
    juce::MessageManager::callAsync ([weak = weakThis()]
    {
        if (const auto processor = weak.lock())
            processor->sendGrooveChangeMessage (PatternModified);
    });
}

//==============================================================================
// JUCE's VST3 client creates one processor per plug-in instance through this hook.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TactwrightAudioProcessor();
}
