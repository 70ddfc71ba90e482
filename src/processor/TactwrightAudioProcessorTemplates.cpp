// Putting a groove of the library into the live editor, and reshaping its
// velocities from the velocity patterns.
#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWords.h"
#include "processor/GrooveSnapshot.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    /** The steps whose values the load traces and verifies. */
    constexpr int inspectedSteps = GrooveSnapshot::numInspectedSteps;
    /** Steps traced whether or not the groove has timing offsets. */
    constexpr int alwaysTracedSteps = 8;
    // A timing offset of 0.001 or less in magnitude counts as none. A velocity within 0.01 of
    // GrooveTemplate::defaultVelocity counts as unvaried. A published value matches its source
    // when the two differ by less than 0.001.
    constexpr float timingThreshold = 0.001f;
    constexpr float velocityThreshold = 0.01f;
    constexpr float matchThreshold = 0.001f;

    // Traces the inspected steps of a groove before it is loaded, and warns when none has a timing
    // offset or a velocity away from the default. Both flags are sticky: if step 9 is the first
    // with timing 0.002, steps 9 onward are all traced, while step 8, with no offset, is not.
    void traceSourceSteps (const GrooveSnapshot& source)
    {
        bool anyTiming = false, anyVelocityVariation = false;
        for (int step = 0; step < inspectedSteps; ++step)
        {
            const float velocity = source.velocities[(size_t) step];
            const float timing = source.timings[(size_t) step];
            anyTiming = anyTiming || std::abs (timing) > timingThreshold;
            anyVelocityVariation = anyVelocityVariation || std::abs (velocity - GrooveTemplate::defaultVelocity) > velocityThreshold;

            // The first steps always; later ones once the groove has shown timing offsets.
            if (step < alwaysTracedSteps || anyTiming)
                printTrace ("    Step %2d: vel=%.3f, tim=%+.6f samples\n", step, velocity, timing);
        }

        if (! anyTiming)
            printTrace ("\n  WARNING: No timing data found - template may be quantized!\n");
        if (! anyVelocityVariation)
            printTrace ("  WARNING: No velocity variation found!\n");
    }

    // Compares the snapshot taken before the load with the published groove, step by step. A step
    // matches only when both its velocity and its timing are within matchThreshold, and a single
    // mismatch turns the summary into the error line. The timing count comes from the source
    // alone.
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

// Returns false when the library has no groove of that name, or when the live editor's load throws
// a std::exception. In both cases the template name and the modified flag stay as they were.
// Exceptions of other types are not caught here.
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

    // Taken before the load so that step 3 has the library's values to compare the published
    // groove against.
    const GrooveSnapshot sourceSteps (source);
    printTrace ("SUCCESS: Template found! Info:\n");
    printTrace ("  Name: '%s'\n", sourceSteps.name.toRawUTF8());
    printTrace ("  Steps: %d\n", sourceSteps.stepsPerBar);
    printTrace ("  Bars: %d\n", sourceSteps.bars);
    printTrace ("  Active steps: %d\n", sourceSteps.activeSteps);
    printTrace ("  Timing division: %s\n", Swingloom::getTimingDivisionName (sourceSteps.division));

    // The live editor's load puts the groove on its own division.
    printTrace ("\nSetting timing paradigm to match template: %s\n",
                Swingloom::getTimingDivisionName (sourceSteps.division));
    // This notice goes out before the live editor holds the new groove; the processor's own
    // division is updated only after the load.
    sendGrooveChangeMessage (TimingParadigmChanged);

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
    // Runs only after the load, so the division followed is the one of the groove just published.
    followLiveDivision();
    printTrace ("Timing paradigm set successfully\n");
    printTrace ("SUCCESS: Loaded into LiveGrooveEditor\n");

    printTrace ("\nStep 3: Verifying data in LiveGrooveEditor...\n");
    traceTransfer (sourceSteps, GrooveSnapshot (liveGrooveEditor->getActiveGroove()));

    // Reached only on success: the name is recorded, and the groove counts as unedited until the
    // next change.
    currentTemplate.set (name);
    grooveModified = false;

    printTrace ("\nStep 4: Sending UI notification...\n");
    // Two notifications are sent: the general groove-change message and the one for the editor
    // window.
    sendGrooveChangeMessage (TemplateChanged);
    sendGrooveChangeMessageToEditor (TemplateChanged);

    printTrace ("=== PROCESSOR LOAD TEMPLATE COMPLETE ===\n\n");
    return true;
}

// Traces at most five names: with 12 templates it prints [0] to [4] and then "... and 7 more". The
// returned list is always complete.
juce::StringArray TactwrightAudioProcessor::getAvailableTemplates() const
{
    printTrace ("=== PROCESSOR: GET AVAILABLE TEMPLATES ===\n");
    const auto names = templateLibrary.getTemplateNames();
    printTrace ("Processor returning %d templates\n", names.size());

    constexpr int tracedNames = 5;
    for (int i = 0; i < std::min (tracedNames, names.size()); ++i)
        printTrace ("  [%d] %s\n", i, names[i].toRawUTF8());
    if (names.size() > tracedNames)
        printTrace ("  ... and %d more\n", names.size() - tracedNames);
    return names;
}

juce::String TactwrightAudioProcessor::getTemplateCategory (const juce::String& name) const
{
    return templateLibrary.getTemplateCategory (name);
}

GrooveTemplate* TactwrightAudioProcessor::getTemplate (const juce::String& name)
{
    return templateLibrary.getTemplate (name);
}

// Stored before openSaveGate(); getStateInformation writes it as selectedGroove2.
void TactwrightAudioProcessor::setSelectedGroove2 (const juce::String& name)
{
    selectedGroove2.set (name);
    openSaveGate();
}

// Stored as given, with no range check; the state saves it as selectedCombinationMethod.
void TactwrightAudioProcessor::setSelectedCombinationMethod (int method)
{
    selectedCombinationMethod = method;
    openSaveGate();
}

//==============================================================================
namespace
{
    constexpr int tracedVelocities = 8;

    // Prints no more than eight entries, and fewer when the vector is shorter.
    void traceFirstVelocities (const char* heading, const std::vector<float>& velocities)
    {
        printTrace ("%s", heading);
        for (size_t i = 0; i < std::min (velocities.size(), (size_t) tracedVelocities); ++i)
            printTrace ("  Step %d: %.3f\n", (int) i, velocities[i]);
    }
}

// Reshapes the staging groove's velocities with a named pattern and publishes them as one undoable
// step. "None" is accepted even when velocityPatterns does not know it. Any other unknown name, or
// a missing staging template, returns with nothing changed and the selected pattern untouched.
void TactwrightAudioProcessor::applyVelocityPattern (const juce::String& pattern)
{
    printTrace ("\n=== PROCESSOR APPLY VELOCITY PATTERN DEBUG START ===\n");
    printTrace ("TactwrightAudioProcessor::applyVelocityPattern: '%s'\n", pattern.toRawUTF8());

    const bool clearsPattern = pattern == "None";
    int stepCount = 0;
    {
        // The staging template is edited and published as one operation of the live editor.
        const juce::ScopedLock editing (liveGrooveEditor->getLock());
        // Both early returns below exit through the scoped lock, so the editor's lock is released
        // on every path.
        auto* target = liveGrooveEditor->getTemplateManager().getStagingForWriting();
        if (target == nullptr)
        {
            printTrace ("ERROR: No current groove available for pattern application\n");
            return;
        }
        target->printVelocityDebug ("BEFORE Pattern Application");

        const bool known = velocityPatterns->hasPattern (pattern);
        printTrace ("Pattern validation:\n");
        printTrace ("  Pattern exists: %s\n", yesNo (known));
        if (! known && ! clearsPattern)
        {
            printTrace ("WARNING: Pattern '%s' not found, skipping application\n", pattern.toRawUTF8());
            return;
        }

        std::vector<float> velocities;
        {
            const juce::ScopedLock sl (target->getLock());
            // One value per step of every bar, e.g. 16 steps × 4 bars gives 64. They are read
            // under the template's own lock so that the size and the values agree.
            stepCount = target->numSteps * target->numBars;
            for (int step = 0; step < stepCount; ++step)
                velocities.push_back (target->getStepVelocity (step));
        }
        traceFirstVelocities ("Current velocities extracted - first 8 steps:\n", velocities);

        // The pattern works on the copied vector; the template itself changes only through the
        // live editor's call below.
        velocityPatterns->applyPatternById (pattern, velocities, stepCount);
        traceFirstVelocities ("Velocity pattern applied - modified velocities:\n", velocities);
        // One step of the undo history: Ctrl+Z brings back the velocities before it.
        liveGrooveEditor->applyVelocityPattern (pattern, velocities);
        printTrace ("%s", clearsPattern ? "Pattern cleared - manual editing enabled\n"
                                        : "Velocity pattern baseline saved for depth scaling\n");
    }

    // Recorded only once the pattern has reached the live editor; the state saves this name as
    // selectedVelocityPattern.
    selectedVelocityPattern.set (pattern);
    if (const auto* published = liveGrooveEditor->getActiveGroove())
        published->printVelocityDebug ("AFTER Pattern Application");
    printTrace ("Velocity pattern '%s' applied successfully to %d steps\n", pattern.toRawUTF8(), stepCount);
    sendGrooveChangeMessage (PatternModified);
    printTrace ("=== PROCESSOR APPLY VELOCITY PATTERN DEBUG END ===\n\n");
}
