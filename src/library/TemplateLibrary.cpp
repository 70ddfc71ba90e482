/*
 * Keeps the library's map of named grooves. The constructor fills it from a PresetManager built
 * only for that. Lookups read the map under the recursive lock, and saveTemplate and storeImported
 * replace entries and fire the callbacks. loadTemplate copies a stored groove out; when the copy
 * has no step timings but carries imported notes, it turns those notes into step timings and
 * velocities on a sixteenth-note grid at 120 BPM, rescaled from the rate they were measured at to
 * the caller's rate. Only the caller's copy is converted, so every load converts afresh at the
 * rate it is given.
 */
#include "library/TemplateLibrary.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "library/PresetManager.h"
#include "model/GrooveTemplate.h"

#include <cmath>
#include <set>

namespace
{
    // Offsets at or below this magnitude count as on the grid, both when counting timed steps and
    // when loadTemplate decides whether a copy needs converting.
    constexpr float timingPresence = 0.0001f;

    /** Imported notes were placed on the sixteenth-note grid of this tempo. */
    constexpr double conversionBpm = 120.0;

    // getTemplate dumps only the first eight steps, half a bar of sixteenths.
    constexpr int dumpedSteps = 8;

    // debugTemplateState prints this many names, then only a count of the rest.
    constexpr int debugListedNames = 5;

    // The set is already sorted and holds each value once, so the array comes out sorted with no
    // duplicates.
    juce::StringArray toArray (const std::set<juce::String>& values)
    {
        juce::StringArray array;
        for (const auto& value : values)
            array.add (value);
        return array;
    }

    /** How many of the groove's first four bars of steps are off the grid. */
    int countStepsWithTiming (const GrooveTemplate& groove)
    {
        int count = 0;
        // Only the first grooveSteps (64) steps are looked at, so a template whose timing lies
        // only in later steps counts as untimed and gets converted.
        for (int step = 0; step < TemplateLibrary::grooveSteps; ++step)
            if (std::abs (groove.getStepTiming (step)) > timingPresence)
                ++count;
        return count;
    }

    /** Turns the target's imported notes into step timings and velocities on
        the sixteenth-note grid at the sample rate, rescaling sample positions
        computed at another rate. Returns false at a rate below the minimum. */
    bool convertHighResEvents (const juce::String& name, GrooveTemplate& target, double sampleRate)
    {
        std::vector<HighResEvent> events;
        double extractionRate = 0.0;
        {
            // The notes and their rate are copied under the template's lock; the conversion below
            // works on these copies after the lock is released.
            const juce::ScopedLock sl (target.getLock());
            events = target.highResEvents;
            extractionRate = target.extractionSampleRate;
        }

        // A template with no notes is a quantized groove: there is nothing to convert, and this
        // counts as success, so onTemplateLoaded still fires.
        if (events.empty())
        {
            printTrace ("  Template has no timing data (quantized)\n");
            return true;
        }

        printTrace ("  Converting %zu high-res events to step timings...\n", events.size());
        // This check comes after the empty check, so a quantized template loads at any rate, even
        // 0.
        if (sampleRate < TemplateLibrary::minimumSampleRate)
        {
            printTrace ("ERROR: Invalid sample rate %.1f Hz in loadTemplate - cannot convert timing!\n", sampleRate);
            return false;
        }

        double rescale = 1.0;
        // Rescales only when the recorded rate is itself plausible and differs by more than 1 Hz;
        // a template with no recorded rate (0) is taken as measured at the current rate. Notes
        // taken at 44100 Hz and loaded at 48000 Hz get a factor of 48000 / 44100 ≈ 1.088435.
        if (extractionRate > TemplateLibrary::minimumSampleRate && std::abs (extractionRate - sampleRate) > 1.0)
        {
            rescale = sampleRate / extractionRate;
            printTrace ("  Rescaling template '%s': %.0f Hz -> %.0f Hz (factor: %.6f)\n",
                        name.toRawUTF8(), extractionRate, sampleRate, rescale);
        }

        // One sixteenth at 120 BPM: at 48000 Hz, 48000 × 60 / 120 × 0.25 = 6000 samples per step.
        const double samplesPerStep = sampleRate * 60.0 / conversionBpm * 0.25;
        for (const auto& event : events)
        {
            // Rounded and range-checked before it becomes an int, so that no
            // position, however far out, can overflow.
            const double nearestStep = std::round (event.samplePosition * rescale / samplesPerStep);
            // The negated test also skips NaN positions, which fail both comparisons; steps 64 and
            // beyond lie past the four bars and are dropped.
            if (! (nearestStep >= 0.0 && nearestStep < TemplateLibrary::grooveSteps))
                continue;

            const int step = static_cast<int> (nearestStep);
            // The event's offset from its grid point, rescaled and expressed in steps: 1500
            // samples at 6000 samples per step gives 0.25. It is not clamped, and when several
            // events round to one step, the last one's values stay.
            const double deviation = event.gridOffsetSamples * rescale;
            const double fraction = deviation / samplesPerStep;
            target.assignStepTiming (step, static_cast<float> (fraction));
            target.assignStepVelocity (step, event.velocity);

            // Traces only audible events among the first four steps.
            if (step < 4 && event.velocity > 0.01f)
                printTrace ("    Step %d: deviation %f samples -> %.4f step fraction\n", step, deviation, fraction);
        }

        printTrace ("  Conversion complete: %d steps now have timing offsets\n", countStepsWithTiming (target));
        return true;
    }
}

//==============================================================================
TemplateLibrary::TemplateLibrary()
{
    CrashGuardScope guard;
    juce::Logger::writeToLog ("=== TemplateLibrary: Initialized (v3 - MIDI-based presets only) ===");
    printTrace ("=== Loading presets from PresetManager ===\n");
    loadPresetsFromPresetManager();
}

TemplateLibrary::~TemplateLibrary() = default;

void TemplateLibrary::loadPresetsFromPresetManager()
{
    // The manager creates the folders, installs the factory presets and scans while it is
    // constructed here. It is dropped when this method returns, and the library keeps only the
    // loaded templates.
    const PresetManager presets;

    for (const auto& key : presets.getPresetNames())
    {
        // Each key gets a fresh template. One that fails to load is discarded and its key left
        // out, so the library can hold fewer templates than the store has keys.
        auto groove = std::make_unique<GrooveTemplate>();
        if (presets.loadPreset (key, *groove)) // names the template after the key
            templates[key] = std::move (groove);
    }

    printTrace ("Loaded %zu presets from preset manager\n", templates.size());
}

//==============================================================================
const GrooveTemplate* TemplateLibrary::findTemplate (const juce::String& name) const
{
    // Callers such as loadTemplate already hold this lock; the section is recursive, so taking it
    // again nests.
    const juce::ScopedLock sl (lock);
    const auto entry = templates.find (name);
    return entry == templates.end() ? nullptr : entry->second.get();
}

GrooveTemplate* TemplateLibrary::getTemplate (const juce::String& name)
{
    const juce::ScopedLock sl (lock);

    const auto entry = templates.find (name);
    auto* groove = entry == templates.end() ? nullptr : entry->second.get();
    if (groove == nullptr)
    {
        printTrace ("TemplateLibrary::getTemplate('%s'): NOT FOUND\n", name.toRawUTF8());
        return nullptr;
    }

    int stepsPerBar = 0, bars = 0;
    {
        // numSteps and numBars are read as fields, so they are taken under the template's own
        // lock, nested inside the library lock in the order the library keeps.
        const juce::ScopedLock templateLock (groove->getLock());
        stepsPerBar = groove->numSteps;
        bars = groove->numBars;
    }

    printTrace ("TemplateLibrary::getTemplate('%s'):\n", name.toRawUTF8());
    printTrace ("  Steps: %d x %d bars\n", stepsPerBar, bars);
    printTrace ("  Active: %d\n", groove->getActiveStepCount());

    bool anyShaped = false;
    for (int step = 0; step < dumpedSteps; ++step)
    {
        const float velocity = groove->getStepVelocity (step);
        const float timing = groove->getStepTiming (step);
        // A step counts as shaped when its velocity is more than 0.01 from the default or its
        // timing exceeds 0.001 in magnitude. A groove shaped only after step 7 still prints the
        // warning below.
        if (std::abs (velocity - GrooveTemplate::defaultVelocity) > 0.01f || std::abs (timing) > 0.001f)
        {
            anyShaped = true;
            printTrace ("  Step %d: vel=%.3f, tim=%+.3f\n", step, velocity, timing);
        }
    }
    if (! anyShaped)
        printTrace ("  WARNING: Template appears to have default values only!\n");

    return groove;
}

juce::StringArray TemplateLibrary::getTemplateNames() const
{
    printTrace ("=== GET TEMPLATE NAMES ===\n");
    printTrace ("Total templates in library: %zu\n", templates.size());

    // The map's order is the sorted order.
    juce::StringArray names;
    for (const auto& [name, groove] : templates)
    {
        // Null entries are skipped here, as in the category listings.
        if (groove == nullptr)
            continue;
        printTrace ("  Adding template: '%s'\n", name.toRawUTF8());
        names.add (name);
    }

    printTrace ("Returning %d template names\n", names.size());
    return names;
}

juce::StringArray TemplateLibrary::getCategories() const
{
    const juce::ScopedLock sl (lock);

    std::set<juce::String> categories;
    for (const auto& entry : templates)
        if (entry.second != nullptr)
            categories.insert (entry.second->getCategory());
    return toArray (categories);
}

juce::StringArray TemplateLibrary::getAvailableCategories() const
{
    const juce::ScopedLock sl (lock);

    // These two are listed even when no template carries them; when one does, the set keeps a
    // single copy.
    std::set<juce::String> categories { "User Creations", "Imported" };
    for (const auto& entry : templates)
        if (entry.second != nullptr)
            categories.insert (entry.second->getCategory());
    return toArray (categories);
}

juce::StringArray TemplateLibrary::getTemplatesInCategory (const juce::String& category) const
{
    const juce::ScopedLock sl (lock);

    juce::StringArray names;
    for (const auto& [name, groove] : templates)
        if (groove != nullptr && groove->getCategory() == category)
            names.add (name);
    return names;
}

juce::String TemplateLibrary::getTemplateCategory (const juce::String& name) const
{
    const juce::ScopedLock sl (lock);
    const auto* groove = findTemplate (name);
    // An unknown name gets "User Creations", never an empty string.
    return groove == nullptr ? juce::String ("User Creations") : groove->getCategory();
}

//==============================================================================
void TemplateLibrary::saveTemplate (const juce::String& name, const GrooveTemplate& source)
{
    CrashGuardScope guard;

    // Refused before the lock is taken; no callback fires.
    if (name.isEmpty())
    {
        printTrace ("TemplateLibrary::saveTemplate: Empty template name provided\n");
        return;
    }

    // The name may live inside the template about to be replaced.
    const juce::String key (name);

    // A std::exception from copying or storing is traced and swallowed, leaving the caller no
    // signal. onLibraryChanged fires only after the store succeeded.
    try
    {
        const juce::ScopedLock sl (lock);

        // The source may be the template stored under the name: copy it
        // before the old entry is deleted.
        auto copy = std::make_unique<GrooveTemplate>();
        *copy = source;
        copy->setName (key);
        // This assignment deletes any old template of the name, so pointers earlier returned by
        // getTemplate or findTemplate for it dangle afterwards.
        templates[key] = std::move (copy);

        printTrace ("TemplateLibrary: Successfully saved template: %s\n", key.toRawUTF8());
        if (onLibraryChanged)
            onLibraryChanged();
    }
    catch (const std::exception& e)
    {
        printTrace ("TemplateLibrary: Exception saving template '%s': %s\n", key.toRawUTF8(), e.what());
    }
}

bool TemplateLibrary::loadTemplate (const juce::String& name, GrooveTemplate& target, double sampleRate)
{
    CrashGuardScope guard;
    // The lock is held through the copy and the conversion, so no save can replace the stored
    // template midway.
    const juce::ScopedLock sl (lock);

    const auto* stored = findTemplate (name);
    if (stored == nullptr)
    {
        printTrace ("TemplateLibrary: Template '%s' not found\n", name.toRawUTF8());
        return false;
    }

    // The whole template is copied, notes and rate included, so the conversion writes only to the
    // caller's copy.
    target = *stored;
    printTrace ("TemplateLibrary: Loading '%s'\n", name.toRawUTF8());

    // Step timings win over imported notes: only a template without any is converted.
    if (countStepsWithTiming (target) > 0)
        printTrace ("  Template already has step timing data\n");
    else if (! convertHighResEvents (name, target, sampleRate))
        return false;

    // Reached only after a successful copy and any needed conversion. A failed conversion has
    // already returned false with the unconverted copy in target and no callback.
    if (onTemplateLoaded)
        onTemplateLoaded (name);
    return true;
}

void TemplateLibrary::shapeAsFourBarsOfSixteenths (GrooveTemplate& groove)
{
    // Sets 16 steps per bar over 4 bars with all 64 active. Step values are left as they were;
    // each caller resets or overwrites them afterwards.
    groove.setStepsPerBar (stepsPerBar);
    groove.setNumBars (bars);
    groove.setActiveStepCount (grooveSteps);
}

void TemplateLibrary::storeImported (const juce::String& name, std::unique_ptr<GrooveTemplate> groove)
{
    const juce::ScopedLock sl (lock);
    // Replaces and deletes any template of the name. onTemplateImported fires before
    // onLibraryChanged, both under the lock.
    templates[name] = std::move (groove);

    if (onTemplateImported)
        onTemplateImported (name);
    if (onLibraryChanged)
        onLibraryChanged();
}

//==============================================================================
void TemplateLibrary::debugTemplateState (const juce::String& label) const
{
    printTrace ("\n=== TEMPLATE STATE DEBUG: %s ===\n", label.toRawUTF8());
    printTrace ("Total templates in library: %zu\n", templates.size());

    if (templates.empty())
    {
        printTrace ("WARNING: Template library is EMPTY!\n");
    }
    else
    {
        int listed = 0;
        // Walks the map in key order and stops after five names.
        for (auto entry = templates.begin(); entry != templates.end() && listed < debugListedNames; ++entry, ++listed)
            printTrace ("  - %s\n", entry->first.toRawUTF8());
        // With 12 templates, five names are printed, then "... and 7 more".
        if (templates.size() > (size_t) debugListedNames)
            printTrace ("  ... and %zu more\n", templates.size() - (size_t) debugListedNames);
    }

    printTrace ("=== END TEMPLATE STATE ===\n\n");
}
