// The diagnostic report printed once per process after the first prepareToPlay.
#include "processor/TactwrightAudioProcessor.h"

#include "processor/CrashGuardScope.h"
#include "widgets/Theme.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr int inspectedSteps = 16;
    constexpr int printedLibrarySteps = 4;
    constexpr int printedGrooveSteps = 8;
    constexpr int maxListedMidiFiles = 5;

    const char* yesNo (bool value) noexcept { return value ? "YES" : "NO"; }

    /** A template's size and first steps, read under its lock so that nothing
        is printed while the lock is held. Steps past its arrays read 0.8 and 0. */
    struct TemplateSnapshot
    {
        juce::String name;
        int stepsPerBar = 0, bars = 0, activeSteps = 0;
        float firstVelocity = 0.8f;
        std::array<float, inspectedSteps> velocities {}, timings {};

        explicit TemplateSnapshot (const GrooveTemplate& groove)
        {
            const juce::ScopedLock sl (groove.getLock());
            name = groove.name;
            stepsPerBar = groove.numSteps;
            bars = groove.numBars;
            activeSteps = groove.activeStepCount;
            if (! groove.stepVelocities.empty())
                firstVelocity = groove.stepVelocities.front();
            for (int step = 0; step < inspectedSteps; ++step)
            {
                velocities[(size_t) step] = groove.getStepVelocity (step);
                timings[(size_t) step] = groove.getStepTiming (step);
            }
        }
    };

    /** Where loose MIDI grooves could lie, in the order they are checked. */
    juce::Array<juce::File> midiGrooveFolders (const juce::File& appDir)
    {
        return {
            appDir.getChildFile ("MIDIGrooves"),
            appDir.getChildFile ("Resources").getChildFile ("MIDIGrooves"),
            appDir.getParentDirectory().getChildFile ("MIDIGrooves"),
            appDir.getParentDirectory().getParentDirectory().getChildFile ("MIDIGrooves"),
            juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                .getChildFile ("Swingloom").getChildFile ("MIDIGrooves"),
        };
    }

    void reportFirstLibraryTemplate (const TemplateSnapshot& groove, const juce::String& name)
    {
        std::printf ("   First template: '%s'\n", name.toRawUTF8());
        std::printf ("   - Num steps: %d\n", groove.stepsPerBar);
        std::printf ("   - Num bars: %d\n", groove.bars);
        std::printf ("   - Active steps: %d\n", groove.activeSteps);

        bool timingVariations = false, velocityVariations = false;
        for (int step = 0; step < inspectedSteps; ++step)
        {
            const float velocity = groove.velocities[(size_t) step];
            const float timing = groove.timings[(size_t) step];
            timingVariations = timingVariations || std::abs (timing) > 0.001f;
            velocityVariations = velocityVariations || std::abs (velocity - groove.firstVelocity) > 0.01f;
            if (step < printedLibrarySteps)
                std::printf ("   - Step %d: vel=%.3f, timing=%.3f\n", step, velocity, timing);
        }
        std::printf ("   - Has timing variations: %s\n", yesNo (timingVariations));
        std::printf ("   - Has velocity variations: %s\n", yesNo (velocityVariations));
    }

    void reportMidiGrooveFolders()
    {
        // The folder of the module that holds this code: the plug-in's own library.
        const auto appDir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
        std::printf ("   App directory: %s\n", appDir.getFullPathName().toRawUTF8());

        bool anyFound = false;
        for (const auto& folder : midiGrooveFolders (appDir))
        {
            std::printf ("   Checking: %s ... ", folder.getFullPathName().toRawUTF8());
            if (folder.getFullPathName().isEmpty() || ! folder.exists())
            {
                std::printf ("not found\n");
                continue;
            }

            anyFound = true;
            std::printf ("EXISTS!\n");
            const auto files = folder.findChildFiles (juce::File::findFiles, true, "*.mid;*.midi");
            std::printf ("     Found %d MIDI files\n", files.size());
            if (files.size() <= maxListedMidiFiles)
                for (const auto& file : files)
                    std::printf ("       - %s\n", file.getFileName().toRawUTF8());
        }

        if (! anyFound)
            std::printf ("   WARNING: No MIDIGrooves directory found!\n");
    }
}

void TactwrightAudioProcessor::printDiagnosticReport()
{
    CrashGuardScope guard;

    std::printf ("\n========================================\n");
    std::printf ("=== SWINGLOOM DIAGNOSTIC REPORT ===\n");
    std::printf ("========================================\n\n");

    std::printf ("1. TEMPLATE LIBRARY STATUS:\n");
    std::printf ("   ------------------------\n");
    const auto names = templateLibrary.getTemplateNames();
    std::printf ("   Total templates loaded: %d\n", names.size());
    if (! names.isEmpty())
        if (const auto* first = templateLibrary.getTemplate (names[0]))
            reportFirstLibraryTemplate (TemplateSnapshot (*first), names[0]);

    std::printf ("\n2. MIDI GROOVES DIRECTORY:\n");
    std::printf ("   ----------------------\n");
    reportMidiGrooveFolders();

    std::printf ("\n3. COLOR SCHEME VALUES:\n");
    std::printf ("   -------------------\n");
    std::printf ("   electricCyan: 0x%08X\n", (unsigned int) ThemeColours::electricCyan.getARGB());
    std::printf ("   electricGreen: 0x%08X\n", (unsigned int) ThemeColours::electricGreen.getARGB());
    std::printf ("   surface: 0x%08X\n", (unsigned int) ThemeColours::surface.getARGB());
    std::printf ("   Expected cyan: 0xFF00E5FF\n");

    std::printf ("\n4. LIVE GROOVE EDITOR STATUS:\n");
    std::printf ("   -------------------------\n");
    std::printf ("   LiveGrooveEditor: INITIALIZED\n");
    if (const auto* published = liveGrooveEditor->getActiveGroove())
    {
        const TemplateSnapshot groove (*published);
        std::printf ("   Current groove: '%s'\n", groove.name.toRawUTF8());
        std::printf ("   - Total steps: %d\n", groove.stepsPerBar * groove.bars);
        std::printf ("   First 8 steps:\n");
        for (int step = 0; step < printedGrooveSteps; ++step)
            std::printf ("     Step %d: vel=%.3f, timing=%.3f\n", step, groove.velocities[(size_t) step],
                         groove.timings[(size_t) step]);
    }
    else
    {
        std::printf ("   Current groove: NULL\n");
    }

    std::printf ("\n5. CURRENT TEMPLATE TEST:\n");
    std::printf ("   ----------------------\n");
    std::printf ("   Current template name: '%s'\n", getCurrentTemplateName().toRawUTF8());
    if (! names.isEmpty())
    {
        std::printf ("   Attempting to load: '%s'\n", names[0].toRawUTF8());
        if (const auto* groove = templateLibrary.getTemplate (names[0]))
        {
            std::printf ("   Template retrieved successfully\n");
            std::printf ("   - Name in template: '%s'\n", groove->getName().toRawUTF8());
            std::printf ("   - Has valid pattern: %s\n", yesNo (groove->hasValidPattern()));
        }
        else
        {
            std::printf ("   ERROR: Could not retrieve template!\n");
        }
    }

    std::printf ("\n========================================\n");
    std::printf ("=== END DIAGNOSTIC REPORT ===\n");
    std::printf ("========================================\n\n");
    std::fflush (stdout);
}
