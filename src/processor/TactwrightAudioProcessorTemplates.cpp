// Putting a groove of the library into the live editor.
#include "processor/TactwrightAudioProcessor.h"

#include "model/DeferredTrace.h"
#include "processor/CrashGuardScope.h"

#include <array>
#include <cmath>

namespace
{
    /** The steps whose values the load traces and verifies. */
    constexpr int inspectedSteps = 16;
    /** Steps traced whether or not the groove has timing offsets. */
    constexpr int alwaysTracedSteps = 8;
    constexpr float timingThreshold = 0.001f;
    constexpr float velocityThreshold = 0.01f;
    constexpr float matchThreshold = 0.001f;
    constexpr float defaultVelocity = 0.8f;

    /** A template's size and first steps, read in one go under its lock. */
    struct GrooveSnapshot
    {
        juce::String name;
        int stepsPerBar = 0, bars = 0, activeSteps = 0;
        Swingloom::TimingDivision division = Swingloom::Sixteenths;
        std::array<float, inspectedSteps> velocities {}, timings {};

        explicit GrooveSnapshot (const GrooveTemplate* groove)
        {
            velocities.fill (defaultVelocity);
            if (groove == nullptr)
                return;

            const juce::ScopedLock sl (groove->getLock());
            name = groove->name;
            stepsPerBar = groove->numSteps;
            bars = groove->numBars;
            activeSteps = groove->activeStepCount;
            division = groove->timingDivision;
            for (int step = 0; step < inspectedSteps; ++step)
            {
                velocities[(size_t) step] = groove->getStepVelocity (step);
                timings[(size_t) step] = groove->getStepTiming (step);
            }
        }
    };

    void traceSourceSteps (const GrooveSnapshot& source)
    {
        bool anyTiming = false, anyVelocityVariation = false;
        for (int step = 0; step < inspectedSteps; ++step)
        {
            const float velocity = source.velocities[(size_t) step];
            const float timing = source.timings[(size_t) step];
            anyTiming = anyTiming || std::abs (timing) > timingThreshold;
            anyVelocityVariation = anyVelocityVariation || std::abs (velocity - defaultVelocity) > velocityThreshold;

            // The first steps always; later ones once the groove has shown timing offsets.
            if (step < alwaysTracedSteps || anyTiming)
                printTrace ("    Step %2d: vel=%.3f, tim=%+.6f samples\n", step, velocity, timing);
        }

        if (! anyTiming)
            printTrace ("\n  WARNING: No timing data found - template may be quantized!\n");
        if (! anyVelocityVariation)
            printTrace ("  WARNING: No velocity variation found!\n");
    }

    void traceTransfer (const GrooveSnapshot& source, const GrooveSnapshot& published)
    {
        int stepsWithTiming = 0;
        bool allMatch = true;
        for (int step = 0; step < inspectedSteps; ++step)
        {
            const auto i = (size_t) step;
            const bool matches = std::abs (source.velocities[i] - published.velocities[i]) < matchThreshold
                              && std::abs (source.timings[i] - published.timings[i]) < matchThreshold;
            allMatch = allMatch && matches;
            stepsWithTiming += std::abs (source.timings[i]) > timingThreshold ? 1 : 0;

            printTrace ("  Step %2d: source(vel=%.3f, tim=%+.6f) -> editor(vel=%.3f, tim=%+.6f) %s\n", step,
                        source.velocities[i], source.timings[i], published.velocities[i], published.timings[i],
                        matches ? "\xe2\x9c\x93" : "MISMATCH!");
        }

        printTrace ("\nSummary: %d steps have timing offsets\n", stepsWithTiming);
        printTrace ("%s", allMatch ? "  SUCCESS: All timing and velocity data preserved!\n"
                                   : "  ERROR: Data not properly transferred to LiveGrooveEditor!\n");
    }
}

bool TactwrightAudioProcessor::loadTemplate (const juce::String& name)
{
    CrashGuardScope guard;
    printTrace ("\n=== PROCESSOR LOAD TEMPLATE DEBUG START ===\n");
    printTrace ("Loading template: '%s'\n", name.toRawUTF8());

    printTrace ("Step 1: Fetching from TemplateLibrary...\n");
    const auto* source = templateLibrary.getTemplate (name);
    if (source == nullptr)
    {
        printTrace ("ERROR: Template '%s' not found in library!\n", name.toRawUTF8());
        printTrace ("Available templates:\n");
        for (const auto& available : templateLibrary.getTemplateNames())
            printTrace ("  - %s\n", available.toRawUTF8());
        return false;
    }

    const GrooveSnapshot sourceSteps (source);
    printTrace ("SUCCESS: Template found! Info:\n");
    printTrace ("  Name: '%s'\n", sourceSteps.name.toRawUTF8());
    printTrace ("  Steps: %d\n", sourceSteps.stepsPerBar);
    printTrace ("  Bars: %d\n", sourceSteps.bars);
    printTrace ("  Active steps: %d\n", sourceSteps.activeSteps);
    printTrace ("  Timing division: %s\n", Swingloom::getTimingDivisionName (sourceSteps.division));

    printTrace ("\nSetting timing paradigm to match template: %s\n",
                Swingloom::getTimingDivisionName (sourceSteps.division));
    setLiveEditorTimingParadigm (sourceSteps.division);
    sendGrooveChangeMessage (TimingParadigmChanged);
    printTrace ("Timing paradigm set successfully\n");

    traceSourceSteps (sourceSteps);

    printTrace ("\nStep 2: Loading into LiveGrooveEditor...\n");
    try
    {
        liveGrooveEditor->loadTemplate (*source);
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR: Exception loading template: %s\n", e.what());
        return false;
    }
    printTrace ("SUCCESS: Loaded into LiveGrooveEditor\n");

    printTrace ("\nStep 3: Verifying data in LiveGrooveEditor...\n");
    traceTransfer (sourceSteps, GrooveSnapshot (liveGrooveEditor->getActiveGroove()));

    currentTemplate = name;

    printTrace ("\nStep 4: Sending UI notification...\n");
    sendGrooveChangeMessage (TemplateChanged);
    sendGrooveChangeMessageToEditor (TemplateChanged);

    printTrace ("=== PROCESSOR LOAD TEMPLATE COMPLETE ===\n\n");
    return true;
}
