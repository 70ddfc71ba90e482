// The diagnostic report printed once per process after the first prepareToPlay.
#include "processor/TactwrightAudioProcessor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWords.h"
#include "library/FolderWalk.h"
#include "processor/GrooveSnapshot.h"
#include "widgets/Theme.h"

#include <cmath>

namespace
{
    // Of the inspectedSteps steps that are checked for variation, only the first
    // printedLibrarySteps are printed for the library template; the live groove prints its first
    // printedGrooveSteps.
    constexpr int inspectedSteps = GrooveSnapshot::numInspectedSteps;
    constexpr int printedLibrarySteps = 4;
    constexpr int printedGrooveSteps = 8;
    // A folder's MIDI files are listed by name only when there are at most this many, for example
    // five; with six or more, only the count appears.
    constexpr int maxListedMidiFiles = 5;

    /** Where loose MIDI grooves could lie, in the order they are checked. */
    juce::Array<juce::File> midiGrooveFolders (const juce::File& appDir)
    {
        // The candidates are the app directory, its Resources subfolder, its parent, its
        // grandparent and a folder under the user's documents, each ending in a MIDIGrooves child.
        return {
            appDir.getChildFile ("MIDIGrooves"),
            appDir.getChildFile ("Resources").getChildFile ("MIDIGrooves"),
            appDir.getParentDirectory().getChildFile ("MIDIGrooves"),
            appDir.getParentDirectory().getParentDirectory().getChildFile ("MIDIGrooves"),
            juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                .getChildFile ("Swingloom").getChildFile ("MIDIGrooves"),
        };
    }

    // The "Num steps" line prints steps per bar, not the total across bars.
    void reportFirstLibraryTemplate (DeferredTrace& report, const GrooveSnapshot& groove, const juce::String& name)
    {
        report.print ("   First template: '%s'\n", name.toRawUTF8());
        report.print ("   - Num steps: %d\n", groove.stepsPerBar);
        report.print ("   - Num bars: %d\n", groove.bars);
        report.print ("   - Active steps: %d\n", groove.activeSteps);

        // Timing varies when any inspected step sits more than 0.001 off the grid. Velocity varies
        // when any step differs from the first step's velocity by more than 0.01. For example,
        // 0.80 against 0.805 is no variation, and 0.80 against 0.82 is one.
        bool timingVariations = false, velocityVariations = false;
        for (int step = 0; step < inspectedSteps; ++step)
        {
            const float velocity = groove.velocities[(size_t) step];
            const float timing = groove.timings[(size_t) step];
            // Once a flag is true, the || stops evaluating the comparison, so the flag stays true
            // for the remaining steps.
            timingVariations = timingVariations || std::abs (timing) > 0.001f;
            velocityVariations = velocityVariations || std::abs (velocity - groove.firstVelocity) > 0.01f;
            if (step < printedLibrarySteps)
                report.print ("   - Step %d: vel=%.3f, timing=%.3f\n", step, velocity, timing);
        }
        report.print ("   - Has timing variations: %s\n", yesNo (timingVariations));
        report.print ("   - Has velocity variations: %s\n", yesNo (velocityVariations));
    }

    void reportMidiGrooveFolders (DeferredTrace& report)
    {
        // The folder of the module that holds this code: the plug-in's own library.
        const auto appDir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
        report.print ("   App directory: %s\n", appDir.getFullPathName().toRawUTF8());

        bool anyFound = false;
        for (const auto& folder : midiGrooveFolders (appDir))
        {
            report.print ("   Checking: %s ... ", folder.getFullPathName().toRawUTF8());
            // A folder with an empty path or one that does not exist is reported as not found and
            // skipped, without searching.
            if (folder.getFullPathName().isEmpty() || ! folder.exists())
            {
                report.print ("not found\n");
                continue;
            }

            // A folder counts as found once it exists, even if it holds no MIDI files.
            anyFound = true;
            report.print ("EXISTS!\n");
            // A link that leads back up the tree must not loop, nor count a file twice.
            const auto files = findFilesInFolderTree (folder, "mid;midi");
            // The count is always printed, even for a folder whose file names are left out.
            report.print ("     Found %d MIDI files\n", files.size());
            if (files.size() <= maxListedMidiFiles)
                for (const auto& file : files)
                    report.print ("       - %s\n", file.getFileName().toRawUTF8());
        }

        // The warning appears only when none of the candidate folders exist.
        if (! anyFound)
            report.print ("   WARNING: No MIDIGrooves directory found!\n");
    }
}

// The report has five numbered sections: library, MIDI folders, theme colours, live groove and a
// lookup of the first template. It is built into one DeferredTrace, so the sections come out in
// this order.
void TactwrightAudioProcessor::printDiagnosticReport()
{
    CrashGuardScope guard;
    // Written in one piece when the report is complete.
    DeferredTrace report;

    report.print ("\n========================================\n");
    report.print ("=== SWINGLOOM DIAGNOSTIC REPORT ===\n");
    report.print ("========================================\n\n");

    report.print ("1. TEMPLATE LIBRARY STATUS:\n");
    report.print ("   ------------------------\n");
    // The names are read once and reused by sections 1 and 5, so both sections refer to the same
    // first template.
    const auto names = templateLibrary.getTemplateNames();
    report.print ("   Total templates loaded: %d\n", names.size());
    // An empty library skips the template detail. A failed lookup here is silent, while section 5
    // reports the same failure as an error.
    if (! names.isEmpty())
        if (const auto* first = templateLibrary.getTemplate (names[0]))
            reportFirstLibraryTemplate (report, GrooveSnapshot (first), names[0]);

    report.print ("\n2. MIDI GROOVES DIRECTORY:\n");
    report.print ("   ----------------------\n");
    reportMidiGrooveFolders (report);

    report.print ("\n3. COLOR SCHEME VALUES:\n");
    report.print ("   -------------------\n");
    // Each colour is printed as eight hex digits of its ARGB value, to compare against the fixed
    // expected line below.
    report.print ("   electricCyan: 0x%08X\n", (unsigned int) ThemeColours::electricCyan.getARGB());
    report.print ("   electricGreen: 0x%08X\n", (unsigned int) ThemeColours::electricGreen.getARGB());
    report.print ("   surface: 0x%08X\n", (unsigned int) ThemeColours::surface.getARGB());
    report.print ("   Expected cyan: 0xFF00E5FF\n");

    report.print ("\n4. LIVE GROOVE EDITOR STATUS:\n");
    report.print ("   -------------------------\n");
    report.print ("   LiveGrooveEditor: INITIALIZED\n");
    // With no published groove, the section prints NULL instead of any steps.
    if (const auto* published = liveGrooveEditor->getActiveGroove())
    {
        const GrooveSnapshot groove (published);
        report.print ("   Current groove: '%s'\n", groove.name.toRawUTF8());
        // The total is steps per bar times bars, for example 16 × 4 = 64.
        report.print ("   - Total steps: %d\n", groove.stepsPerBar * groove.bars);
        report.print ("   First 8 steps:\n");
        for (int step = 0; step < printedGrooveSteps; ++step)
            report.print ("     Step %d: vel=%.3f, timing=%.3f\n", step, groove.velocities[(size_t) step],
                         groove.timings[(size_t) step]);
    }
    else
    {
        report.print ("   Current groove: NULL\n");
    }

    report.print ("\n5. CURRENT TEMPLATE TEST:\n");
    report.print ("   ----------------------\n");
    // This looks the first name up again to check that a name lookup returns a template whose own
    // name and pattern validity can be read.
    report.print ("   Current template name: '%s'\n", getCurrentTemplateName().toRawUTF8());
    if (! names.isEmpty())
    {
        report.print ("   Attempting to load: '%s'\n", names[0].toRawUTF8());
        if (const auto* groove = templateLibrary.getTemplate (names[0]))
        {
            report.print ("   Template retrieved successfully\n");
            report.print ("   - Name in template: '%s'\n", groove->getName().toRawUTF8());
            report.print ("   - Has valid pattern: %s\n", yesNo (groove->hasValidPattern()));
        }
        else
        {
            report.print ("   ERROR: Could not retrieve template!\n");
        }
    }

    report.print ("\n========================================\n");
    report.print ("=== END DIAGNOSTIC REPORT ===\n");
    report.print ("========================================\n\n");
}
