/*
 * Exercises TemplateLibrary through its public calls: start-up loading of user presets, built-in
 * swing grooves and the 71 embedded reference grooves, category listings, saving and loading as
 * copies, and turning imported high-resolution notes into step timings when a template is loaded.
 * Each test builds its own library, most through EmptyTemplateLibrary so no preset is installed.
 * Each test observes the library in three ways: returned values, the callbacks CallbackLog records
 * and the trace StdoutCapture collects from standard output. The helpers in the anonymous
 * namespace shape grooves, compare them field by field, store imported notes and write preset
 * files.
 */
#include "library/TemplateLibraryFixture.h"

#include <gtest/gtest.h>

using swingloom::test::CallbackLog;
using swingloom::test::EmptyTemplateLibrary;
using swingloom::test::StdoutCapture;
using swingloom::test::sizeOf;

namespace
{
    /** A groove unlike a new template in every field a copy must carry. */
    void shapeDistinctly (GrooveTemplate& groove)
    {
        groove.setName ("Source");
        groove.setCategory ("Funk");
        groove.setDescription ("a triplet feel");
        groove.setTimingDivision (Swingloom::EighthTriplets); // 12 steps per bar
        // Two bars of 12 steps make the 24 steps the loop below fills.
        groove.setNumBars (2);
        // 20 of 24 steps active, so an active count that differs from the step count must survive
        // a copy.
        groove.setActiveStepCount (20);
        for (int step = 0; step < 24; ++step)
        {
            // Velocities rise from 0.1 at step 0 to 0.79 at step 23, so no two steps share a
            // value.
            groove.setStepVelocity (step, 0.1f + 0.03f * (float) step);
            // Every third step from step 1 is 0.2 late: steps 1, 4, 7 and so on.
            groove.setStepTiming (step, step % 3 == 1 ? 0.2f : 0.0f);
        }
        // The baseline is taken before the edit below, so live and unmodulated timings differ at
        // step 4 (0.3 against 0.2) and a copy losing either array is caught.
        groove.saveUnmodulatedTimings();
        groove.setStepTiming (4, 0.3f); // a live edit on top of the baseline
        const juce::ScopedLock sl (groove.getLock());
        // Set directly on the field, so it is written under the groove's lock.
        groove.beatMagnetism = 0.4f;
    }

    /** Everything two grooves must agree on for one to be a copy of the other, the name aside. */
    void expectSameGroove (const GrooveTemplate& actual, const GrooveTemplate& expected)
    {
        // Each groove's fields are read under its own lock, held for the whole comparison.
        const juce::ScopedLock a (actual.getLock());
        const juce::ScopedLock e (expected.getLock());
        EXPECT_EQ (actual.category, expected.category);
        EXPECT_EQ (actual.description, expected.description);
        EXPECT_EQ (actual.timingDivision, expected.timingDivision);
        EXPECT_EQ (actual.numSteps, expected.numSteps);
        EXPECT_EQ (actual.numBars, expected.numBars);
        EXPECT_EQ (actual.activeStepCount, expected.activeStepCount);
        EXPECT_EQ (actual.stepVelocities, expected.stepVelocities);
        EXPECT_EQ (actual.stepTimings, expected.stepTimings);
        EXPECT_EQ (actual.unmodulatedTimings, expected.unmodulatedTimings);
        EXPECT_EQ (actual.unmodulatedVelocities, expected.unmodulatedVelocities);
        EXPECT_EQ (actual.beatMagnetism, expected.beatMagnetism);
    }

    // One imported note: its position in samples, its grid offset in samples (which becomes the
    // step timing) and its velocity.
    HighResEvent noteAt (int samplePosition, float gridOffsetSamples, float velocity)
    {
        HighResEvent event;
        event.samplePosition = samplePosition;
        event.gridOffsetSamples = gridOffsetSamples;
        event.velocity = velocity;
        return event;
    }

    /** A quantised grid of silent steps carrying the notes of an imported file. */
    void storeImportedNotes (TemplateLibrary& library, const juce::String& name,
                             std::vector<HighResEvent> events, double extractionRate)
    {
        GrooveTemplate groove;
        // All 64 steps of the default 16 x 4 grid are silenced, so any velocity seen after a load
        // comes from a converted note.
        for (int step = 0; step < 64; ++step)
            groove.setStepVelocity (step, 0.0f);
        {
            const juce::ScopedLock sl (groove.getLock());
            // Events and their sample rate are set under the lock; the library then stores its own
            // copy under name.
            groove.highResEvents = std::move (events);
            groove.extractionSampleRate = extractionRate;
        }
        library.saveTemplate (name, groove);
    }

    std::vector<float> timingsOf (const GrooveTemplate& groove)
    {
        // Returns a copy, so the caller compares it without holding the lock.
        const juce::ScopedLock sl (groove.getLock());
        return groove.stepTimings;
    }

    void writePreset (const juce::File& file, const juce::String& name, const juce::String& category)
    {
        // An ASSERT in a void helper only leaves the helper; the calling test carries on.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // A minimal version 2.0 preset: a name, a category and a 16-step, one-bar timing element.
        ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GroovePreset version=\"2.0\" name=\""
                                           + name + "\" category=\"" + category
                                           + "\"><Timing numSteps=\"16\" numBars=\"1\"/></GroovePreset>\n"));
    }
}

//==============================================================================
// Start-up: presets, then the built-in and reference grooves replacing those of their names.

TEST (TemplateLibrary, StartUpHoldsThePresetsTheBuiltInsAndTheReferenceGrooves)
{
    swingloom::test::ScratchHome home;
    // The user presets are written before the library is built, so its constructor finds them.
    const auto user = home.presetsFolder().getChildFile ("User");
    writePreset (user.getChildFile ("Straight.groove"), "Straight", "Mine");
    writePreset (user.getChildFile ("Tight.groove"), "Tight", "Funk");

    TemplateLibrary library;
    ASSERT_NE (library.findTemplate ("Straight"), nullptr);
    EXPECT_EQ (library.getTemplateCategory ("Straight"), "Mine");
    // No install marker is written here, so the constructor also installs the factory presets,
    // ClassicSeq1 among them.
    EXPECT_EQ (library.findTemplate ("ClassicSeq1")->getDescription(), "Hardware MIDI groove from ClassicSeq")
        << "the factory preset made from the embedded file";

    // Callbacks are attached only now, so the loads below are the ones shown to be silent.
    CallbackLog callbacks (library);
    library.loadBuiltInTemplates();
    StdoutCapture capture;
    library.loadReferenceGroovesFromResources (48000.0, 120.0);
    const auto trace = capture.finish();
    EXPECT_TRUE (callbacks.events.isEmpty()) << "start-up loading notifies nobody";

    // loadBuiltInTemplates replaced the user's Straight, whose category was Mine; Tight, with no
    // built-in of its name, keeps Funk.
    for (const auto* name : { "Straight", "Swing55", "Swing60", "Swing67" })
        EXPECT_EQ (library.getTemplateCategory (name), "Basic Patterns") << name;
    EXPECT_EQ (library.getTemplateCategory ("Tight"), "Funk");

    // Templates per family, matching the embedded files: 71 in all.
    const std::pair<const char*, int> families[] = {
        { "12BitClassic", 18 }, { "90sSampler", 18 }, { "AnalogDrumBox", 9 }, { "ClassicSeq", 5 },
        { "ModernSeq", 10 },    { "NuclearDrumMachine", 6 }, { "VintageSampler", 5 },
    };
    juce::String summary ("\nTemplates by category:\n");
    for (const auto& [family, count] : families)
    {
        SCOPED_TRACE (family);
        const auto names = library.getTemplatesInCategory (family);
        EXPECT_EQ (names.size(), count);
        for (const auto& name : names)
        {
            const auto* groove = library.findTemplate (name);
            // An empty description shows the reference groove replaced the factory preset of the
            // same name.
            EXPECT_EQ (groove->getDescription(), "") << name << " is the reference groove, not the preset";
            EXPECT_EQ (sizeOf (*groove), std::make_pair (16, 4));
            EXPECT_EQ (groove->getActiveStepCount(), 64);
        }
        summary << "  " << family << ": " << count << " templates\n";
    }
    // The summary lines are built in the order the trace prints the families.
    EXPECT_TRUE (trace.contains ("Loaded 71 templates successfully\n" + summary)) << trace;
    EXPECT_TRUE (trace.contains ("  Loaded: 12BitClassic50 (category: 12BitClassic)\n"));

    // Categories come back sorted; Mine is gone because its only template was replaced.
    EXPECT_EQ (library.getCategories(),
               juce::StringArray ({ "12BitClassic", "90sSampler", "AnalogDrumBox", "Basic Patterns", "ClassicSeq",
                                    "Funk", "ModernSeq", "NuclearDrumMachine", "VintageSampler" }));
    // Four built-ins, 71 reference grooves and the user's Tight; Straight is counted once.
    EXPECT_EQ (library.getTemplateNames().size(), 4 + 71 + 1);

    // A second load replaces the reference grooves instead of adding to them.
    library.loadReferenceGroovesFromResources (48000.0, 120.0);
    EXPECT_EQ (library.getTemplateNames().size(), 4 + 71 + 1);
}

TEST (TemplateLibrary, ReferenceGroovesNeedASampleRateOfAtLeast8000)
{
    EmptyTemplateLibrary library;

    StdoutCapture capture;
    // One hertz below the limit is refused with an error line and nothing is loaded.
    library->loadReferenceGroovesFromResources (7999.0, 120.0);
    EXPECT_TRUE (capture.finish().endsWith ("ERROR: Invalid sample rate 7999.0 Hz in loadReferenceGroovesFromResources!\n"));
    EXPECT_TRUE (library->getTemplateNames().isEmpty());

    // 8000 Hz itself is accepted and loads all 71.
    library->loadReferenceGroovesFromResources (8000.0, 120.0);
    EXPECT_EQ (library->getTemplateNames().size(), 71);
}

TEST (TemplateLibrary, SwingTemplatesDelayTheOffBeatSixteenths)
{
    EmptyTemplateLibrary library;
    library->loadBuiltInTemplates();

    // Delays as fractions of a sixteenth: Swing67's 2000 / 6000 is one third.
    const std::pair<const char*, float> delays[] = {
        { "Straight", 0.0f }, { "Swing55", 0.1f }, { "Swing60", 0.2f }, { "Swing67", 2000.0f / 6000.0f },
    };
    for (const auto& [name, delay] : delays)
    {
        SCOPED_TRACE (name);
        const auto* groove = library->findTemplate (name);
        ASSERT_NE (groove, nullptr);
        EXPECT_EQ (sizeOf (*groove), std::make_pair (16, 4));
        EXPECT_EQ (groove->getActiveStepCount(), 64);

        // One lock is held across the loop because the public arrays are read directly.
        const juce::ScopedLock sl (groove->getLock());
        for (int step = 0; step < 64; ++step)
        {
            const auto index = (size_t) step;
            // Only odd steps, the off-beat sixteenths, carry the delay; every step has velocity
            // 0.8, live and in the baseline.
            const float expected = step % 2 == 1 ? delay : 0.0f;
            EXPECT_FLOAT_EQ (groove->stepTimings[index], expected) << "step " << step;
            EXPECT_FLOAT_EQ (groove->unmodulatedTimings[index], expected) << "step " << step;
            EXPECT_FLOAT_EQ (groove->stepVelocities[index], 0.8f) << "step " << step;
            EXPECT_FLOAT_EQ (groove->unmodulatedVelocities[index], 0.8f) << "step " << step;
        }
    }
}

//==============================================================================
// Categories and listings.

TEST (TemplateLibrary, CategoriesCountAnEmptyCategoryAsUserCreations)
{
    EmptyTemplateLibrary library;
    EXPECT_TRUE (library->getCategories().isEmpty());
    // Imported and User Creations are offered even while the library is empty.
    EXPECT_EQ (library->getAvailableCategories(), juce::StringArray ({ "Imported", "User Creations" }));

    GrooveTemplate basic;
    library->saveTemplate ("b", basic); // a new template's category is "Basic Patterns"
    library->saveTemplate ("Z", basic);
    GrooveTemplate uncategorised;
    uncategorised.category = {};
    library->saveTemplate ("B", uncategorised);
    library->saveTemplate ("a", uncategorised);

    // Names sort case-sensitively, upper case first, so B and Z come before a and b.
    EXPECT_EQ (library->getTemplateNames(), juce::StringArray ({ "B", "Z", "a", "b" }));
    // The two templates with an empty category are listed under User Creations.
    EXPECT_EQ (library->getCategories(), juce::StringArray ({ "Basic Patterns", "User Creations" }));
    EXPECT_EQ (library->getAvailableCategories(), juce::StringArray ({ "Basic Patterns", "Imported", "User Creations" }));
    EXPECT_EQ (library->getTemplatesInCategory ("User Creations"), juce::StringArray ({ "B", "a" }));
    EXPECT_EQ (library->getTemplatesInCategory ("Basic Patterns"), juce::StringArray ({ "Z", "b" }));
    // Category lookup is exact, so the lower-case spelling finds nothing.
    EXPECT_TRUE (library->getTemplatesInCategory ("user creations").isEmpty());
    EXPECT_EQ (library->getTemplateCategory ("a"), "User Creations");
    // An unknown name also reports User Creations rather than an empty category.
    EXPECT_EQ (library->getTemplateCategory ("missing"), "User Creations");
}

//==============================================================================
// Saving copies in, loading copies out.

TEST (TemplateLibrary, SaveStoresACopyUnderTheNameAndLoadCopiesItOut)
{
    EmptyTemplateLibrary library;
    CallbackLog callbacks (*library);

    GrooveTemplate source;
    shapeDistinctly (source);
    library->saveTemplate ("Triplets", source);
    // Saving fires onLibraryChanged and nothing else.
    EXPECT_EQ (callbacks.events, juce::StringArray ({ "changed" }));

    const auto* stored = library->findTemplate ("Triplets");
    ASSERT_NE (stored, nullptr);
    EXPECT_NE (stored, &source);
    // The stored copy takes the save name, not the source's Source.
    EXPECT_EQ (stored->getName(), "Triplets");
    expectSameGroove (*stored, source);

    // The library's copy is its own: editing the source leaves it alone.
    source.setStepVelocity (0, 1.0f);
    // Step 0 still holds the 0.1 shapeDistinctly gave it.
    EXPECT_FLOAT_EQ (stored->getStepVelocity (0), 0.1f);

    // A groove of another division comes back on the grid it was made on.
    GrooveTemplate target;
    // This groove already has step timings, so it is copied without conversion and the rate plays
    // no part.
    ASSERT_TRUE (library->loadTemplate ("Triplets", target, 48000.0));
    EXPECT_EQ (target.getName(), "Triplets");
    expectSameGroove (target, *stored);
    // Loading fires onTemplateLoaded with the name, after the earlier change.
    EXPECT_EQ (callbacks.events, juce::StringArray ({ "changed", "loaded Triplets" }));

    // Saving under the name again replaces the template.
    GrooveTemplate other;
    library->saveTemplate ("Triplets", other);
    stored = library->findTemplate ("Triplets");
    // The default 16 x 4 size shows the triplet groove was replaced, and the name list still holds
    // one entry.
    EXPECT_EQ (sizeOf (*stored), std::make_pair (16, 4));
    EXPECT_EQ (library->getTemplateNames(), juce::StringArray ({ "Triplets" }));
}

TEST (TemplateLibrary, SavingATemplateOntoItselfKeepsIt)
{
    EmptyTemplateLibrary library;
    GrooveTemplate source;
    shapeDistinctly (source);
    library->saveTemplate ("Triplets", source);

    // Both the source and the name live in the entry being replaced.
    const auto* stored = library->findTemplate ("Triplets");
    // Both arguments refer into the stored entry; the library must keep name and content intact
    // while replacing that very entry.
    library->saveTemplate (stored->name, *stored);

    stored = library->findTemplate ("Triplets");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getName(), "Triplets");
    expectSameGroove (*stored, source);
}

TEST (TemplateLibrary, SaveRefusesAnEmptyNameAndLoadAnUnknownOne)
{
    EmptyTemplateLibrary library;
    CallbackLog callbacks (*library);

    const GrooveTemplate source;
    GrooveTemplate target;
    shapeDistinctly (target);

    StdoutCapture capture;
    // An empty name is refused with a trace line and nothing is stored.
    library->saveTemplate ({}, source);
    EXPECT_FALSE (library->loadTemplate ("Nowhere", target, 48000.0));
    EXPECT_EQ (library->getTemplate ("Nowhere"), nullptr);
    // One trace line per refused call, in call order.
    EXPECT_EQ (capture.finish(), "TemplateLibrary::saveTemplate: Empty template name provided\n"
                                 "TemplateLibrary: Template 'Nowhere' not found\n"
                                 "TemplateLibrary::getTemplate('Nowhere'): NOT FOUND\n");

    EXPECT_TRUE (library->getTemplateNames().isEmpty());
    EXPECT_TRUE (callbacks.events.isEmpty());
    EXPECT_EQ (target.getName(), "Source") << "the target is untouched";
}

//==============================================================================
// Imported notes turn into step timings when a template is copied out.

TEST (TemplateLibrary, LoadingConvertsImportedNotesOnTheSixteenthGridAtTheCallersRate)
{
    EmptyTemplateLibrary library;
    // At 48000 Hz and 120 BPM a sixteenth is 6000 samples.
    storeImportedNotes (*library, "Notes",
                        { noteAt (6000, 600.0f, 0.9f),        // step 1, a tenth late
                          noteAt (21000, -3000.0f, 0.7f),     // halfway: the later step, held at -0.45
                          noteAt (11900, -100.0f, 0.6f),      // step 2 ...
                          noteAt (12100, 100.0f, 0.3f),       // ... and again: the later note wins
                          noteAt (-6000, 100.0f, 1.0f),       // before the groove
                          noteAt (64 * 6000, 100.0f, 1.0f) }, // beyond four bars
                        48000.0);

    struct Step
    {
        float timing, velocity;
    };
    struct Case
    {
        double rate;
        double extractionRate;
        const char* rescaleLine; ///< nullptr when no rescaling is expected
        std::map<int, Step> steps;
    };
    // At 48000 Hz: 600 / 6000 gives step 1 a timing of 0.1; 11900 and 12100 both fall on step 2,
    // which ends with 100 / 6000 and velocity 0.3; 21000 is step 3.5, rounded up to step 4; -6000
    // and 64 x 6000 fall off the grid.
    const std::map<int, Step> onTheGrid { { 1, { 0.1f, 0.9f } }, { 2, { 100.0f / 6000.0f, 0.3f } }, { 4, { -0.45f, 0.7f } } };
    // Doubling the rate doubles positions and offsets, so the grid result is unchanged; a
    // half-hertz difference prints no rescaling. With no extraction rate, at 12000 samples per
    // sixteenth, 6000, 11900 and 12100 all land on step 1, leaving 100 / 12000 and 0.3; 21000 is
    // step 1.75, so step 2 at -3000 / 12000 = -0.25; 384000 is exactly step 32.
    const Case cases[] = {
        { 48000.0, 48000.0, nullptr, onTheGrid },
        { 96000.0, 48000.0, "  Rescaling template 'Notes': 48000 Hz -> 96000 Hz (factor: 2.000000)\n", onTheGrid },
        { 48000.0, 48000.5, nullptr, onTheGrid },
        // Without a rate of extraction the positions are taken as they are:
        // at 96000 Hz a sixteenth is 12000 samples.
        { 96000.0, 0.0, nullptr,
          { { 1, { 100.0f / 12000.0f, 0.3f } }, { 2, { -0.25f, 0.7f } }, { 32, { 100.0f / 12000.0f, 1.0f } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz from " + juce::String (c.extractionRate) + " Hz");
        {
            auto* stored = library->getTemplate ("Notes");
            const juce::ScopedLock sl (stored->getLock());
            // The stored template is edited in place to switch its extraction rate before each
            // load.
            stored->extractionSampleRate = c.extractionRate;
        }

        GrooveTemplate target;
        StdoutCapture capture;
        ASSERT_TRUE (library->loadTemplate ("Notes", target, c.rate));
        const auto trace = capture.finish();

        // All six events reach the conversion, including the two that fall off the grid.
        EXPECT_TRUE (trace.contains ("  Converting 6 high-res events to step timings...\n")) << trace;
        // The rescaling line appears exactly when the case expects one.
        EXPECT_EQ (c.rescaleLine != nullptr, trace.contains ("Rescaling")) << trace;
        if (c.rescaleLine != nullptr)
            EXPECT_TRUE (trace.contains (c.rescaleLine)) << trace;
        // The completion count is the number of steps that received a note, 3 in every case.
        EXPECT_TRUE (trace.contains ("  Conversion complete: " + juce::String ((int) c.steps.size())
                                     + " steps now have timing offsets\n")) << trace;

        for (int step = 0; step < 64; ++step)
        {
            // Steps without a note keep the silent grid's zero timing and velocity.
            const auto expected = c.steps.count (step) > 0 ? c.steps.at (step) : Step { 0.0f, 0.0f };
            EXPECT_NEAR (target.getStepTiming (step), expected.timing, 1.0e-6f) << "step " << step;
            EXPECT_FLOAT_EQ (target.getStepVelocity (step), expected.velocity) << "step " << step;
        }

        EXPECT_EQ (timingsOf (*library->findTemplate ("Notes")), std::vector<float> (64, 0.0f))
            << "the stored template keeps its notes and converts again at every load";
    }
}

TEST (TemplateLibrary, LoadingConvertsOnlyTemplatesWithoutStepTimingsAndNeedsAUsableRate)
{
    EmptyTemplateLibrary library;
    CallbackLog callbacks (*library);
    // One note on step 1, a tenth late, extracted at 48000 Hz.
    storeImportedNotes (*library, "Notes", { noteAt (6000, 600.0f, 0.9f) }, 48000.0);

    {
        // Below 8000 Hz the notes cannot be placed: the target keeps the plain copy.
        GrooveTemplate target;
        StdoutCapture capture;
        // The load returns false with an error line, and onTemplateLoaded does not fire.
        EXPECT_FALSE (library->loadTemplate ("Notes", target, 7999.0));
        EXPECT_TRUE (capture.finish().endsWith ("ERROR: Invalid sample rate 7999.0 Hz in loadTemplate - cannot convert timing!\n"));
        EXPECT_EQ (target.getName(), "Notes");
        EXPECT_EQ (timingsOf (target), std::vector<float> (64, 0.0f));
        EXPECT_FALSE (callbacks.events.contains ("loaded Notes"));
    }

    {
        // Any step timing means the template already has its feel: no conversion.
        auto* stored = library->getTemplate ("Notes");
        // A single timing on step 40 is enough to skip conversion, so even the refused 7999 Hz now
        // loads.
        stored->setStepTiming (40, 0.2f);
        GrooveTemplate target;
        StdoutCapture capture;
        EXPECT_TRUE (library->loadTemplate ("Notes", target, 7999.0));
        EXPECT_TRUE (capture.finish().contains ("  Template already has step timing data\n"));
        // Step 1 stays at zero although a note sits there, because the notes are no longer
        // converted.
        EXPECT_FLOAT_EQ (target.getStepTiming (1), 0.0f);
        EXPECT_FLOAT_EQ (target.getStepTiming (40), 0.2f);
    }

    {
        // A quantised template without notes is copied as it is.
        library->saveTemplate ("Plain", GrooveTemplate());
        GrooveTemplate target;
        StdoutCapture capture;
        EXPECT_TRUE (library->loadTemplate ("Plain", target, 48000.0));
        // Neither step timings nor notes: the trace marks the template as quantized.
        EXPECT_TRUE (capture.finish().contains ("  Template has no timing data (quantized)\n"));
    }
}

//==============================================================================
// Traces.

TEST (TemplateLibrary, GetTemplateAndDebugStatePrintTheirSummaries)
{
    EmptyTemplateLibrary library;

    {
        StdoutCapture capture;
        library->debugTemplateState ("Empty");
        // An empty library prints its count and a warning.
        EXPECT_EQ (capture.finish(), "\n=== TEMPLATE STATE DEBUG: Empty ===\nTotal templates in library: 0\n"
                                     "WARNING: Template library is EMPTY!\n=== END TEMPLATE STATE ===\n\n");
    }

    library->loadBuiltInTemplates();
    // Seven templates: the four built-ins plus A, B and C.
    for (const auto* name : { "A", "B", "C" })
        library->saveTemplate (name, GrooveTemplate());

    {
        StdoutCapture capture;
        library->debugTemplateState ("Seven");
        // The dump lists the first five names in sorted order and counts the rest.
        EXPECT_EQ (capture.finish(), "\n=== TEMPLATE STATE DEBUG: Seven ===\nTotal templates in library: 7\n"
                                     "  - A\n  - B\n  - C\n  - Straight\n  - Swing55\n  ... and 2 more\n"
                                     "=== END TEMPLATE STATE ===\n\n");
    }

    {
        StdoutCapture capture;
        // getTemplate returns the same object as findTemplate and also prints a summary.
        EXPECT_EQ (library->getTemplate ("A"), library->findTemplate ("A"));
        library->getTemplate ("Swing60");
        // A default template prints a warning; Swing60 lists steps 1, 3, 5 and 7 with velocity and
        // timing to three places, and nothing after step 7 although every odd step carries the
        // delay.
        EXPECT_EQ (capture.finish(), "TemplateLibrary::getTemplate('A'):\n  Steps: 16 x 4 bars\n  Active: 64\n"
                                     "  WARNING: Template appears to have default values only!\n"
                                     "TemplateLibrary::getTemplate('Swing60'):\n  Steps: 16 x 4 bars\n  Active: 64\n"
                                     "  Step 1: vel=0.800, tim=+0.200\n  Step 3: vel=0.800, tim=+0.200\n"
                                     "  Step 5: vel=0.800, tim=+0.200\n  Step 7: vel=0.800, tim=+0.200\n");
    }
}
