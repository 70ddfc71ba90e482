// The grooves every installation has, whatever the preset store holds: the
// built-in swing templates and the reference grooves decoded from the
// embedded MIDI files.
#include "library/TemplateLibrary.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "library/BinaryData.h"
#include "library/ReferenceGrooveNames.h"
#include "model/GrooveTemplate.h"

#include <map>

namespace
{
    // The swing delays are given in samples at this rate and tempo, where a
    // sixteenth note is 6000 samples. The stored timing is a fraction of a
    // step, so it does not depend on the host's rate or tempo.
    constexpr double swingReferenceRate = 48000.0;
    constexpr double swingReferenceBpm = 120.0;

    struct SwingTemplate
    {
        const char* name;
        double offBeatDelaySamples; ///< delay of every odd (off-beat sixteenth) step
    };

    // Each delay against the 6000-sample sixteenth gives the swing ratio of an eighth-note pair of
    // 12000 samples: Swing55 puts the off-beat at 6600/12000 = 0.55, Swing60 at 7200/12000 = 0.60
    // and Swing67 at 8000/12000 ≈ 0.67.
    constexpr SwingTemplate swingTemplates[] = {
        { "Straight", 0.0 },
        { "Swing55", 600.0 },
        { "Swing60", 1200.0 },
        { "Swing67", 2000.0 },
    };

    constexpr const char* builtInCategory = "Basic Patterns";
    constexpr float builtInVelocity = 0.8f;

    // Only the first four grooves loaded get a trace line of their own; the rest are still counted
    // in the totals.
    constexpr int reportedReferenceGrooves = 4;
}

// Each entry becomes a groove with the same velocity on every step, no delay on even steps and the
// entry's delay on odd steps. An existing template of the same name is replaced.
void TemplateLibrary::loadBuiltInTemplates()
{
    CrashGuardScope guard;
    printTrace ("\n=== CREATING BUILT-IN TEMPLATES WITH CORRECT SWING PERCENTAGES ===\n");

    for (const auto& swing : swingTemplates)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        groove->setName (swing.name);
        shapeAsFourBarsOfSixteenths (*groove);

        for (int step = 0; step < grooveSteps; ++step)
        {
            groove->assignStepVelocity (step, builtInVelocity);
            // Step 0 is on the beat, so it stays undelayed. Steps 1, 3, 5 and so on are the
            // off-beat sixteenths that get the swing.
            const double delay = step % 2 == 1 ? swing.offBeatDelaySamples : 0.0;
            groove->setStepTimingFromSamples (step, delay, swingReferenceRate, swingReferenceBpm);
        }

        groove->saveUnmodulatedTimings();
        groove->setCategory (builtInCategory);
        templates[swing.name] = std::move (groove);
    }

    // These messages are fixed text that does not read swingTemplates, so they must be edited by
    // hand whenever the table changes.
    printTrace ("Created 4 swing templates with correct percentages:\n");
    printTrace ("  - Straight (50%%): No swing\n");
    printTrace ("  - Swing55: Light swing (600 samples)\n");
    printTrace ("  - Swing60: Medium swing (1200 samples)\n");
    printTrace ("  - Swing67: Triplet swing (2000 samples)\n");
    printTrace ("  Reference: %.0f Hz sample rate, %.0f BPM\n", swingReferenceRate, swingReferenceBpm);
}

// A rate below minimumSampleRate returns before any template is touched. After that, the lock is
// held until every "_mid" resource has been tried.
void TemplateLibrary::loadReferenceGroovesFromResources (double sampleRate, double bpm)
{
    CrashGuardScope guard;
    printTrace ("=== LOADING MIDI GROOVES FROM EMBEDDED RESOURCES ===\n");
    printTrace ("Using sample rate: %.0f Hz, BPM: %.1f\n", sampleRate, bpm);

    if (sampleRate < minimumSampleRate)
    {
        printTrace ("ERROR: Invalid sample rate %.1f Hz in loadReferenceGroovesFromResources!\n", sampleRate);
        return;
    }

    const juce::ScopedLock sl (lock);
    printTrace ("Using embedded BinaryData resources\n");

    std::map<juce::String, int> perCategory;
    int loaded = 0;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resourceName (BinaryData::namedResourceList[i]);
        if (! resourceName.endsWith ("_mid"))
            continue;

        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        // A resource that is missing or empty is skipped without a trace line.
        if (data == nullptr || size <= 0)
            continue;

        juce::MidiFile midiFile;
        juce::MemoryInputStream stream (data, static_cast<size_t> (size), false);
        if (! midiFile.readFrom (stream))
        {
            printTrace ("  ERROR: Failed to parse MIDI data for %s\n", resourceName.toRawUTF8());
            continue;
        }

        const auto name = ReferenceGrooveNames::grooveNameOf (resourceName);

        auto groove = std::make_unique<GrooveTemplate>();
        // If timing extraction fails, the groove is not dropped; it falls back to the default
        // pattern. Only a groove that still fails hasValidPattern is discarded.
        if (! extractTimingFromMidi (midiFile, *groove, sampleRate, bpm))
        {
            printTrace ("  WARNING: Timing extraction failed for %s, using defaults\n", name.toRawUTF8());
            groove->initDefaultPattern();
        }

        if (! groove->hasValidPattern())
            continue;

        groove->setName (name);
        groove->setCategory (ReferenceGrooveNames::familyOf (name)); // a name of digits only gets "User Creations"
        // The category is read before the move on the next line, because the groove is empty once
        // it has been moved into the map.
        const auto category = groove->getCategory();
        templates[name] = std::move (groove);
        // The per-category counts and loaded are increased for every groove stored. A name that
        // occurs twice replaces the first template but is still counted twice.
        ++perCategory[category];

        if (++loaded <= reportedReferenceGrooves)
            printTrace ("  Loaded: %s (category: %s)\n", name.toRawUTF8(), category.toRawUTF8());
    }

    printTrace ("\n=== LOADING FROM BINARYDATA COMPLETE ===\n");
    printTrace ("Loaded %d templates successfully\n", loaded);
    printTrace ("\nTemplates by category:\n");
    // std::map keeps its keys in order, so the categories are listed sorted by name.
    for (const auto& [category, count] : perCategory)
        printTrace ("  %s: %d templates\n", category.toRawUTF8(), count);
}
