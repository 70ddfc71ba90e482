// The host state: everything the plug-in must remember, saved with the host's
// project as one "TactwrightState" tree in JUCE's binary XML wrapper. Its
// properties hold the settings, the knobs and the edited groove step by step:
// each step as it plays ("stepVelocity_N", "stepTiming_N", which every earlier
// state has) and the base values the knobs shape ("stepBaseVelocity_N",
// "stepBaseTiming_N"); a "GroupedBlocks" child holds the grouped blocks as the
// preset format writes them.
#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWords.h"
#include "library/GroovePresetFormat.h"

#include <algorithm>
#include <cmath>

namespace
{
    const juce::Identifier stateType { "TactwrightState" };

    /** The first four bytes of a state of the plug-in's earlier binary format, "VORG". */
    constexpr juce::uint32 legacyStateMagic = 0x47524F56;

    long long now() { return (long long) juce::Time::currentTimeMillis(); }

    juce::Identifier stepVelocityKey (int step) { return "stepVelocity_" + juce::String (step); }
    juce::Identifier stepTimingKey (int step) { return "stepTiming_" + juce::String (step); }
    // What the knobs shape: a step's baseline velocity and unmodulated timing.
    juce::Identifier stepBaseVelocityKey (int step) { return "stepBaseVelocity_" + juce::String (step); }
    juce::Identifier stepBaseTimingKey (int step) { return "stepBaseTiming_" + juce::String (step); }
    const juce::Identifier groupedBlocksType { "GroupedBlocks" };

    /** A number of the state. A value that is not a finite number (a damaged
        or hand-made state) reads as the default, so none reaches the groove. */
    float readNumber (const juce::ValueTree& state, const juce::Identifier& name, float fallback)
    {
        const auto value = (float) state.getProperty (name, fallback);
        return std::isfinite (value) ? value : fallback;
    }

    const char* divisionName (int division) noexcept
    {
        return Swingloom::getTimingDivisionName (static_cast<Swingloom::TimingDivision> (division));
    }

    /** Writes a groove's size, its steps as they play (as every state has
        them), the base values the knobs shape and its grouped blocks (as the
        preset format writes them) into the state. */
    void writeGroove (juce::ValueTree& state, const GrooveTemplate& groove, int activeSteps, const juce::String& name)
    {
        int stepsPerBar = 0, bars = 0;
        std::vector<float> velocities, timings, baseVelocities, baseTimings;
        std::vector<GroupedBlock> blocks;
        {
            const juce::ScopedLock sl (groove.getLock());
            stepsPerBar = groove.numSteps;
            bars = groove.numBars;
            velocities = groove.stepVelocities;
            timings = groove.stepTimings;
            // Without bases of the groove's own size, the steps as they play are their bases.
            baseVelocities = groove.unmodulatedVelocities.size() == velocities.size() ? groove.unmodulatedVelocities : velocities;
            baseTimings = groove.unmodulatedTimings.size() == timings.size() ? groove.unmodulatedTimings : timings;
            blocks = groove.groupedBlocks;
        }
        const int total = stepsPerBar * bars;

        state.setProperty ("stepsPerBar", stepsPerBar, nullptr);
        state.setProperty ("numBars", bars, nullptr);
        state.setProperty ("totalSteps", total, nullptr);
        state.setProperty ("numSteps", total, nullptr);
        printTrace ("Saving groove state: stepsPerBar=%d, numBars=%d, totalSteps=%d, activeSteps=%d, template='%s'\n",
                    stepsPerBar, bars, total, activeSteps, name.toRawUTF8());

        const auto at = [] (const std::vector<float>& values, int step, float outside)
        {
            return (double) (static_cast<size_t> (step) < values.size() ? values[static_cast<size_t> (step)] : outside);
        };
        for (int step = 0; step < total; ++step)
        {
            state.setProperty (stepVelocityKey (step), at (velocities, step, GrooveTemplate::defaultVelocity), nullptr);
            state.setProperty (stepTimingKey (step), at (timings, step, 0.0f), nullptr);
        }
        for (int step = 0; step < total; ++step)
        {
            state.setProperty (stepBaseVelocityKey (step), at (baseVelocities, step, GrooveTemplate::defaultVelocity), nullptr);
            state.setProperty (stepBaseTimingKey (step), at (baseTimings, step, 0.0f), nullptr);
        }

        if (! blocks.empty())
            state.appendChild (juce::ValueTree::fromXml (*GroovePresetFormat::createGroupedBlocksElement (blocks, true)),
                               nullptr);
    }
}

//==============================================================================
void TactwrightAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (! readyToSaveState)
    {
        printTrace ("SKIPPING STATE SAVE - plugin not yet ready to save state\n");
        return;
    }

    printTrace ("\n=== SAVING STATE TO DAW ===\n");
    printTrace ("  Timestamp: %lld ms since epoch\n", now());

    juce::ValueTree state (stateType);
    state.setProperty ("selectedVelocityPattern", selectedVelocityPattern.get(), nullptr);
    state.setProperty ("timingParadigm", timingParadigm.load(), nullptr);
    state.setProperty ("pluginScale", (double) pluginScale.load(), nullptr);

    {
        // No edit can publish in between: the live parameters and the groove
        // are saved as one consistent whole.
        const juce::ScopedLock editing (liveGrooveEditor->getLock());

        state.setProperty ("swingAmount", (double) liveGrooveEditor->getSwingAmount(), nullptr);
        state.setProperty ("velocityDepth", (double) liveGrooveEditor->getVelocityDepth(), nullptr);
        state.setProperty ("beatMagnetism", (double) liveGrooveEditor->getBeatMagnetism(), nullptr);
        const int activeSteps = liveGrooveEditor->getActiveStepCount();
        state.setProperty ("activeSteps", activeSteps, nullptr);
        printTrace ("  Saving activeSteps: %d\n", activeSteps);

        const auto* groove = liveGrooveEditor->getGrooveForSaving();
        printTrace ("  Getting groove for saving: %p\n", static_cast<const void*> (groove));

        if (groove != nullptr)
        {
            printTrace ("  Current groove exists - will save as custom groove\n");
            writeGroove (state, *groove, activeSteps, currentTemplate.get());
        }
        else
        {
            printTrace ("  CRITICAL WARNING: getGrooveForSaving() returned null!\n");
            printTrace ("  This means NO groove data could be found in any buffer.\n");
            printTrace ("  Groove data will NOT be saved - this is a bug that needs investigation.\n");
        }
        state.setProperty ("hasCustomGroove", groove != nullptr, nullptr);
        state.setProperty ("currentTemplate", currentTemplate.get(), nullptr);
    }

    state.setProperty ("velocityPatternDepth", (double) velocityPatterns->getDepth(), nullptr);
    const auto groove2 = selectedGroove2.get();
    const int combinationMethod = selectedCombinationMethod;
    state.setProperty ("selectedGroove2", groove2, nullptr);
    state.setProperty ("selectedCombinationMethod", combinationMethod, nullptr);
    printTrace ("  Saving secondary groove state: groove2='%s', combinationMethod=%d\n",
                groove2.toRawUTF8(), combinationMethod);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);

    printTrace ("State saved including timing paradigm: %s and groove data (hasCustomGroove=true)\n",
                divisionName (timingParadigm));
}

//==============================================================================
void TactwrightAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr)
        sizeInBytes = 0;

    printTrace ("=== STATE RESTORATION STARTED (size: %d bytes) ===\n", sizeInBytes);
    printTrace ("  Timestamp: %lld ms since epoch\n", now());
    stateRestored = true;

    const auto xml = sizeInBytes > 0 ? getXmlFromBinary (data, sizeInBytes) : nullptr;
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (stateType.toString()))
        restoreState (juce::ValueTree::fromXml (*xml));
    else
        restoreUnreadableState (data, sizeInBytes);

    // Also after a legacy or unreadable state: the host's next save then
    // stores the current values instead of nothing.
    readyToSaveState = true;
}

void TactwrightAudioProcessor::restoreState (const juce::ValueTree& state)
{
    const auto templateName = state.getProperty ("currentTemplate").toString();
    currentTemplate.set (templateName);
    printTrace ("  Restored template name: '%s'\n", templateName.toRawUTF8());
    // The pattern is only remembered: the saved steps already carry it.
    selectedVelocityPattern.set (state.getProperty ("selectedVelocityPattern", "None").toString());
    pluginScale = snapPluginScale (readNumber (state, "pluginScale", 1.0f));
    printTrace ("  Restored plugin scale: %.2f\n", (double) pluginScale.load());

    const auto swing = readNumber (state, "swingAmount", 0.0f);
    const auto depth = readNumber (state, "velocityDepth", 1.0f);
    const auto magnetism = readNumber (state, "beatMagnetism", 0.0f);
    const int activeSteps = state.getProperty ("activeSteps", 64);
    printTrace ("Restoring live parameters:\n");
    printTrace ("  Swing: %.3f\n", swing);
    printTrace ("  Velocity depth: %.3f\n", depth);
    printTrace ("  Beat magnetism: %.3f\n", magnetism);
    printTrace ("  ACTIVE STEPS FROM STATE: %d\n", activeSteps);

    // Each setter clamps and publishes.
    liveGrooveEditor->setSwingAmount (swing);
    liveGrooveEditor->setVelocityDepth (depth);
    liveGrooveEditor->setBeatMagnetism (magnetism);
    liveGrooveEditor->setActiveStepCount (activeSteps);
    printTrace ("  Active steps after setting: %d\n", liveGrooveEditor->getActiveStepCount());

    const bool hasCustomGroove = state.getProperty ("hasCustomGroove", false);
    printTrace ("  hasCustomGroove flag from state: %s\n", trueFalse (hasCustomGroove));

    if (hasCustomGroove)
    {
        restoreCustomGroove (state, activeSteps);
    }
    else if (templateName.isNotEmpty() && templateName != "Default")
    {
        // The groove playing now may hold edits: loading the named template would lose them.
        printTrace ("WARNING: No custom groove but template name is '%s' - this might overwrite edits!\n",
                    templateName.toRawUTF8());
        printTrace ("  This suggests the state save didn't properly mark the groove as custom.\n");
        printTrace ("  SKIPPING template load to prevent data loss\n");
    }
    else
    {
        printTrace ("No template to load (empty template name or default state)\n");
    }

    // The division is the one the groove plays on: a restored groove brings its
    // own, and without one the groove playing now keeps its grid (whatever the
    // state says), so the next save writes a division that matches its steps.
    followLiveDivision();
    printTrace ("  Timing division: %s\n", divisionName (timingParadigm));

    // The history was made on the groove that played before the host's state
    // came in (a restore without a groove reshapes that one with the stored
    // live parameters): no undo or redo may write it into the restored one.
    liveGrooveEditor->clearUndoHistory();

    velocityPatterns->setDepth (readNumber (state, "velocityPatternDepth", 1.0f));

    const auto groove2 = state.getProperty ("selectedGroove2").toString();
    const int combinationMethod = state.getProperty ("selectedCombinationMethod", 0);
    selectedGroove2.set (groove2);
    selectedCombinationMethod = combinationMethod;
    printTrace ("  Restored secondary groove state: groove2='%s', combinationMethod=%d\n",
                groove2.toRawUTF8(), combinationMethod);

    // An open window shows the restored groove as it shows a loaded one: its
    // name, the loop's length and its pattern, and no block of the groove before.
    sendGrooveChangeMessageToEditor (TemplateChanged);

    printTrace ("=== STATE RESTORATION COMPLETE ===\n");
    printTrace ("  Final active steps: %d\n", liveGrooveEditor->getActiveStepCount());
    printTrace ("  Template name: '%s'\n", getCurrentTemplateName().toRawUTF8());
    printTrace ("  State restored flag: %s\n", trueFalse (stateRestored));
    printTrace ("================================\n");
}

void TactwrightAudioProcessor::restoreCustomGroove (const juce::ValueTree& state, int activeSteps)
{
    int stepsPerBar = state.getProperty ("stepsPerBar", 16);
    int bars = state.getProperty ("numBars", 4);
    const int storedTotal = state.getProperty ("totalSteps", state.getProperty ("numSteps", 64));
    printTrace ("Restoring custom groove: stepsPerBar=%d, numBars=%d, totalSteps=%d\n", stepsPerBar, bars, storedTotal);

    const auto expectedTotal = (juce::int64) stepsPerBar * bars;
    if (storedTotal != expectedTotal)
    {
        printTrace ("WARNING: Dimension mismatch! Expected %lld total steps, got %d\n", (long long) expectedTotal,
                    storedTotal);
        // The two sizes a total can be recognised by: four bars of sixteenths or of triplets.
        if (storedTotal == 64)
        {
            stepsPerBar = 16;
            bars = 4;
        }
        else if (storedTotal == 48)
        {
            stepsPerBar = 12;
            bars = 4;
        }
        printTrace ("  Recovered with: stepsPerBar=%d, numBars=%d\n", stepsPerBar, bars);
    }

    // Any size a groove can have comes back, also steps per bar that no timing
    // division has (a preset file can hold them): they play as the preset loader
    // lays them out, on the division that divisionForStepsPerBar() gives them,
    // under the name the state shows.
    GrooveTemplate groove;
    groove.setName (currentTemplate.get());
    printTrace ("  Setting up template: %d steps per bar, %d bars\n", stepsPerBar, bars);
    groove.setStepsPerBar (stepsPerBar);
    groove.setNumBars (bars);
    groove.setActiveStepCount (activeSteps);
    printTrace ("  Set active steps on template: %d\n", activeSteps);

    // The steps per bar win over a stored division that disagrees with them (earlier
    // builds wrote such states): the steps keep their places, on a grid of their size.
    int templateSteps = 0;
    Swingloom::TimingDivision division;
    {
        const juce::ScopedLock sl (groove.getLock());
        templateSteps = groove.numSteps * groove.numBars;
        division = Swingloom::divisionForStepsPerBar (state.getProperty ("timingParadigm", Swingloom::Sixteenths),
                                                      groove.numSteps);
        groove.timingDivision = division; // set directly: setTimingDivision would re-lay the steps
    }
    printTrace ("  Set timing paradigm on template: %s\n", divisionName (division));

    // Only the steps the template has: a huge stored total reads no further.
    // A state that keeps the steps' bases brings back the groove the knobs
    // shape, and the knobs with it; an earlier one, the steps as they played
    // under neutral knobs.
    const bool keepsBases = state.hasProperty (stepBaseVelocityKey (0));
    const int stepsToRead = std::min (storedTotal, templateSteps);
    for (int step = 0; step < stepsToRead; ++step)
    {
        if (keepsBases)
        {
            groove.assignStepVelocity (step, readNumber (state, stepBaseVelocityKey (step), 0.8f));
            groove.setStepTiming (step, readNumber (state, stepBaseTimingKey (step), 0.0f));
        }
        else
        {
            groove.assignStepVelocity (step, readNumber (state, stepVelocityKey (step), 0.8f));
            groove.assignStepTiming (step, readNumber (state, stepTimingKey (step), 0.0f));
        }
    }

    if (const auto blocks = state.getChildWithName (groupedBlocksType); blocks.isValid())
        if (const auto element = blocks.createXml())
            for (const auto& block : GroovePresetFormat::readGroupedBlocksElement (*element, templateSteps))
                groove.addGroupedBlock (block);

    // The load publishes the groove on its division: as stored, with swing,
    // depth and magnetism back at neutral; or its bases under the knobs saved
    // with it, and its velocity pattern.
    if (keepsBases)
    {
        {
            const juce::ScopedLock sl (groove.getLock());
            groove.velocityPatternID = selectedVelocityPattern.get();
        }
        // The knobs as the setters above took them from the state, within their ranges.
        const GrooveTemplate::Shaping knobs { liveGrooveEditor->getSwingAmount(), liveGrooveEditor->getBeatMagnetism(),
                                              liveGrooveEditor->getVelocityDepth() };
        liveGrooveEditor->loadTemplate (groove, LiveGrooveEditor::SourceSteps::savedBases (knobs));
    }
    else
    {
        liveGrooveEditor->loadTemplate (groove);
    }
    printTrace ("Re-setting active steps to %d after loading groove\n", activeSteps);
    liveGrooveEditor->setActiveStepCount (activeSteps);
    printTrace ("Custom groove restored successfully - template name: '%s'\n", getCurrentTemplateName().toRawUTF8());
    printTrace ("Final active step count: %d\n", liveGrooveEditor->getActiveStepCount());
}

void TactwrightAudioProcessor::restoreUnreadableState (const void* data, int sizeInBytes)
{
    printTrace ("Trying legacy binary format...\n");

    // A state of the plug-in's earlier binary format holds nothing that is still used.
    if (sizeInBytes >= 4 && juce::ByteOrder::littleEndianInt (data) == legacyStateMagic)
        return;

    printTrace ("Invalid state data - using defaults\n");
    switchTimingDivision (Swingloom::Sixteenths);
}
