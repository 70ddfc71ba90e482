// Restores arbitrary bytes as the host state. Whatever the host hands over, the
// live groove must stay playable and within the ranges the plug-in relies on,
// saving must work afterwards, and a saved state must restore to itself.
#include "processor/TactwrightAudioProcessor.h"

#include "FuzzChecks.h"

namespace
{
    void require (bool condition, const char* what)
    {
        fuzzchecks::require (condition, "processor_state", what);
    }

    using fuzzchecks::within;

    struct QuietLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };

    /** One processor for the whole run: building one installs and loads the presets. */
    TactwrightAudioProcessor& processor()
    {
        static juce::ScopedJuceInitialiser_GUI juce;
        static QuietLogger quiet;
        juce::Logger::setCurrentLogger (&quiet);
        static TactwrightAudioProcessor instance (MidiOutputDevices::createNoDevices());
        return instance;
    }

    void checkRanges (TactwrightAudioProcessor& p)
    {
        const auto* groove = p.getCurrentGroove();
        require (groove != nullptr, "no published groove");
        {
            const juce::ScopedLock sl (groove->getLock());
            require (groove->hasValidPattern(), "published groove not playable");
            require (groove->numSteps >= 1 && groove->numSteps <= GrooveTemplate::maxStepsPerBar, "steps per bar");
            require (groove->numBars >= 1 && groove->numBars <= GrooveTemplate::maxBars, "bars");
            const auto total = static_cast<size_t> (groove->numSteps * groove->numBars);
            for (size_t i = 0; i < total; ++i)
                require (within (groove->stepVelocities[i], 0.0f, 1.0f) && within (groove->stepTimings[i], -0.49f, 0.49f),
                         "step values");
        }

        const auto& live = *p.getLiveGrooveEditor();
        require (within (live.getSwingAmount(), -1.0f, 1.0f) && within (live.getVelocityDepth(), 0.0f, 2.0f)
                     && within (live.getBeatMagnetism(), -1.0f, 1.0f), "live parameters");
        require (p.pluginScale == 0.5f || p.pluginScale == 0.75f || p.pluginScale == 1.0f, "window scale");
        require (within (p.getVelocityPatterns()->getDepth(), 0.0f, 1.0f), "pattern depth");
    }

    juce::MemoryBlock save (TactwrightAudioProcessor& p)
    {
        juce::MemoryBlock state;
        p.getStateInformation (state);
        require (state.getSize() > 8, "nothing saved after a restore");
        return state;
    }

    void restore (TactwrightAudioProcessor& p, const juce::MemoryBlock& state)
    {
        p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();

    p.setStateInformation (data, static_cast<int> (size));
    checkRanges (p);

    // The first save may still carry live parameters that a custom groove
    // restore sets back to neutral; from the second on, saving is stable.
    restore (p, save (p));
    const auto settled = save (p);
    restore (p, settled);
    checkRanges (p);
    require (save (p) == settled, "a saved state does not restore to itself");
    return 0;
}
