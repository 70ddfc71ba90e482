/*
 * Tests MIDI groove import by building standard MIDI files in memory with JUCE and round-tripping
 * each through a write and a read, so the importer gets what a file reader returns. The tests then
 * run TemplateLibrary::extractTimingFromMidi or importMidiGroove and check each step's velocity
 * and timing, along with the stdout trace. extract wraps the static extraction in a StdoutCapture.
 * expectSteps copies a groove under its lock through StepValues and checks all 64 steps against a
 * sparse map of the steps that sound. The cases cover rounding to sixteenths, collisions on one
 * step, independence from resolution and tempo, refusals that leave the target unchanged, and
 * library imports with their notifications.
 */
#include "library/TemplateLibraryFixture.h"

#include <gtest/gtest.h>

#include <functional>

using swingloom::test::CallbackLog;
using swingloom::test::EmptyTemplateLibrary;
using swingloom::test::expectEachRefusalLeavesTheLibraryAlone;
using swingloom::test::StdoutCapture;
using swingloom::test::scratchFile;
using swingloom::test::sizeOf;

namespace
{
    // One note-on of a test track; channel 10 and note 36 are defaults, so most tracks list only
    // tick and velocity.
    struct Note
    {
        // Position in file ticks; it may be fractional, as the resolution test builds it from
        // eighths of a step.
        double tick;
        // A velocity of 0 is still written as a note-on, which the importer must not count as a
        // note.
        int velocity;
        int channel = 10;
        int noteNumber = 36;
    };

    using Track = std::vector<Note>;

    /** A standard MIDI file of the tracks, each note a tick long, as a file
        reader gives it back. The tempo, when given, leads the first track. */
    juce::MidiFile makeMidi (int ticksPerQuarterNote, const std::vector<Track>& tracks, double tempoBpm = 0.0)
    {
        juce::MidiFile file;
        file.setTicksPerQuarterNote (ticksPerQuarterNote);
        for (size_t t = 0; t < tracks.size(); ++t)
        {
            juce::MidiMessageSequence sequence;
            // The tempo event goes only on the first track at tick 0, given as microseconds per
            // quarter note; for example, 120 bpm gives 60e6 / 120 = 500000.
            if (t == 0 && tempoBpm > 0.0)
                sequence.addEvent (juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60.0e6 / tempoBpm)), 0.0);
            for (const auto& note : tracks[t])
            {
                sequence.addEvent (juce::MidiMessage::noteOn (note.channel, note.noteNumber, (juce::uint8) note.velocity), note.tick);
                // Each note-off comes one tick after its note-on, so every note is a tick long.
                sequence.addEvent (juce::MidiMessage::noteOff (note.channel, note.noteNumber), note.tick + 1.0);
            }
            // Links each note-on to its note-off within this track before the track is added.
            sequence.updateMatchedPairs();
            file.addTrack (sequence);
        }
        return file;
    }

    /** The file written out and read back, as the importer reads it. */
    juce::MidiFile readBack (const juce::MidiFile& file)
    {
        juce::MemoryOutputStream out;
        // EXPECT rather than ASSERT, because an ASSERT can only return from a function returning
        // void.
        EXPECT_TRUE (file.writeTo (out));
        // false keeps the stream from copying the data, so it reads straight from out, which lives
        // until the end of this function.
        juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
        juce::MidiFile result;
        EXPECT_TRUE (result.readFrom (in));
        return result;
    }

    void writeMidi (const juce::MidiFile& midi, const juce::File& file)
    {
        // JUCE's FileOutputStream writes after the end of an existing file, so the old file goes
        // first or the new MIDI would be appended to it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (midi.writeTo (out));
    }

    // The extraction's return value together with everything it printed to stdout.
    struct Extraction
    {
        bool result;
        juce::String trace;
    };

    Extraction extract (const juce::MidiFile& midi, GrooveTemplate& target, double sampleRate = 48000.0, double bpm = 120.0)
    {
        // The capture starts before the call so that every trace line the extraction prints ends
        // up in trace.
        StdoutCapture capture;
        const bool result = TemplateLibrary::extractTimingFromMidi (readBack (midi), target, sampleRate, bpm);
        return { result, capture.finish() };
    }

    // A copy of all of a groove's step data and counts, compared as a whole to tell whether an
    // extraction or import touched the groove.
    struct StepValues
    {
        std::vector<float> velocities, timings, baselineVelocities, baselineTimings;
        int stepsPerBar, bars, activeSteps;
        size_t notes;

        explicit StepValues (const GrooveTemplate& groove)
        {
            // The lock is held across every copy, so the vectors and counts come from one state of
            // the groove.
            const juce::ScopedLock sl (groove.getLock());
            velocities = groove.stepVelocities;
            timings = groove.stepTimings;
            baselineVelocities = groove.unmodulatedVelocities;
            baselineTimings = groove.unmodulatedTimings;
            stepsPerBar = groove.numSteps;
            bars = groove.numBars;
            activeSteps = groove.activeStepCount;
            notes = groove.highResEvents.size();
        }

        bool operator== (const StepValues& other) const
        {
            return velocities == other.velocities && timings == other.timings
                && baselineVelocities == other.baselineVelocities && baselineTimings == other.baselineTimings
                && stepsPerBar == other.stepsPerBar && bars == other.bars && activeSteps == other.activeSteps
                && notes == other.notes;
        }
    };

    struct Expected
    {
        float velocity, timing;
    };

    /** Every one of the 64 steps silent and on the grid except the listed ones. */
    void expectSteps (const GrooveTemplate& groove, const std::map<int, Expected>& sounding)
    {
        // A MIDI import always yields 16 steps by 4 bars, that is 64 steps, all active.
        const StepValues values (groove);
        EXPECT_EQ (values.stepsPerBar, 16);
        EXPECT_EQ (values.bars, 4);
        EXPECT_EQ (values.activeSteps, 64);
        EXPECT_EQ (values.notes, 0u) << "MIDI import keeps no high-resolution notes";
        ASSERT_EQ (values.velocities.size(), 64u);
        ASSERT_EQ (values.timings.size(), 64u);
        // The import writes the same values into the unmodulated baselines as into the live steps.
        EXPECT_EQ (values.baselineVelocities, values.velocities);
        EXPECT_EQ (values.baselineTimings, values.timings);

        for (int step = 0; step < 64; ++step)
        {
            // A step missing from the map must be silent with zero timing.
            const auto expected = sounding.count (step) > 0 ? sounding.at (step) : Expected { 0.0f, 0.0f };
            EXPECT_NEAR (values.velocities[(size_t) step], expected.velocity, 1.0e-6f) << "step " << step;
            EXPECT_NEAR (values.timings[(size_t) step], expected.timing, 1.0e-6f) << "step " << step;
        }
    }

    // MIDI velocity scaled to 0..1; for example, v (127) is 1 and v (64) is about 0.504.
    constexpr float v (int midiVelocity) { return (float) midiVelocity / 127.0f; }
}

//==============================================================================
// Placing notes on steps.

TEST (MidiGrooveImport, EveryNoteOnLandsOnTheNearestSixteenth)
{
    // At 96 ticks per quarter note a sixteenth is 24 ticks.
    const auto midi = makeMidi (96, {
        { { 0, 127 }, { 30, 110 }, { 1510, 90 }, { 1530, 100 } },
        { { 36, 64, 1, 42 }, { 48, 0, 1, 42 }, { 92, 50, 3, 70 } },
    });

    // Step 4 comes from tick 92: 92 / 24 ≈ 3.83, the nearest step is 4 and the offset is -4 / 24.
    // Step 63 comes from 1510: 1510 / 24 ≈ 62.92, so the offset is -2 / 24.
    GrooveTemplate groove;
    const auto run = extract (midi, groove);
    ASSERT_TRUE (run.result) << run.trace;
    expectSteps (groove, {
        { 0, { v (127), 0.0f } },
        { 1, { v (110), 0.25f } },              // 30 / 24 = 1.25
        { 2, { v (64), -0.45f } },              // 1.5 rounds up to the later step: -0.5, held at -0.45
        { 4, { v (50), -4.0f / 24.0f } },       // any channel and note number; the velocity-0 note-on is no note
        { 63, { v (90), -2.0f / 24.0f } },      // 1530 would be step 64 and is dropped
    });

    EXPECT_TRUE (run.trace.contains ("  PPQN (from MIDI file): 96\n")) << run.trace;
    // Six note-ons in all: the seven written minus the one of velocity 0. The note at 1530 is
    // still collected before it is dropped for lying past the last step.
    EXPECT_TRUE (run.trace.contains ("Total note events collected: 6\n"));
    // 4 beats × 96 = 384 ticks per bar, and 384 / 16 = 24 ticks per sixteenth.
    EXPECT_TRUE (run.trace.contains ("Ticks per bar (4 beats * PPQN): 384.0000\nTicks per sixteenth: 24.0000\n"));
    EXPECT_TRUE (run.trace.endsWith ("=== EXTRACTION COMPLETE ===\n"));
}

TEST (MidiGrooveImport, OfNotesOnOneStepTheLatestWinsAndOfSimultaneousOnesTheLoudest)
{
    // All three tick-24 notes land on step 1, where the loudest, 120, wins. Tick 70 (70 / 24 ≈
    // 2.92) and tick 74 (≈ 3.08) both land on step 3, where the later note, 74, wins with velocity
    // 30 over the louder 127.
    const auto midi = makeMidi (96, {
        { { 24, 100 }, { 74, 30 } },             // the later note of step 3 comes first in the file
        { { 24, 120, 1, 38 }, { 70, 127, 1, 38 } },
        { { 24, 40, 10, 42 } },
    });

    GrooveTemplate groove;
    ASSERT_TRUE (extract (midi, groove).result);
    expectSteps (groove, { { 1, { v (120), 0.0f } }, { 3, { v (30), 2.0f / 24.0f } } });
}

TEST (MidiGrooveImport, TheGrooveDependsOnlyOnTheNotesInBeats)
{
    // Steps with offsets in eighths of a step and velocities, laid out at several resolutions and tempos.
    const std::vector<std::tuple<int, int, int>> groove { { 0, 0, 120 }, { 2, 1, 80 }, { 5, -2, 60 }, { 8, 0, 110 },
                                                          { 11, 3, 70 }, { 30, -1, 90 }, { 63, 2, 100 } };
    // Places each step at (step + eighths / 8) steps of ppqn / 4 ticks. At 96 ticks per quarter
    // note, step 11 plus 3 eighths is 11.375 × 24 = 273 ticks.
    const auto render = [&groove] (int ticksPerQuarterNote, double tempoBpm)
    {
        Track notes;
        const double ticksPerStep = ticksPerQuarterNote / 4.0;
        for (const auto& [step, eighths, velocity] : groove)
            notes.push_back ({ (step + eighths / 8.0) * ticksPerStep, velocity });
        return makeMidi (ticksPerQuarterNote, { notes }, tempoBpm);
    };

    GrooveTemplate reference;
    ASSERT_TRUE (extract (render (96, 0.0), reference).result);

    struct Variant
    {
        int ticksPerQuarterNote;
        double fileTempo, sampleRate, bpm;
    };
    // Each variant changes resolution, file tempo, sample rate and bpm, and must still give
    // exactly the reference groove. Every offset there is a whole number of ticks (15 at 480, 30
    // at 960).
    const Variant variants[] = { { 480, 0.0, 48000.0, 120.0 }, { 960, 90.0, 44100.0, 90.0 }, { 96, 140.0, 96000.0, 140.0 } };
    for (const auto& variant : variants)
    {
        SCOPED_TRACE (variant.ticksPerQuarterNote);
        GrooveTemplate groove;
        ASSERT_TRUE (extract (render (variant.ticksPerQuarterNote, variant.fileTempo), groove, variant.sampleRate, variant.bpm).result);
        EXPECT_TRUE (StepValues (groove) == StepValues (reference));
    }
    // Timing is a fraction of a step: 3 eighths of a step reads back as 0.375.
    EXPECT_FLOAT_EQ (reference.getStepTiming (11), 3.0f / 8.0f);
}

TEST (MidiGrooveImport, ExtractionRefusesFilesWhoseNotesCannotBePlacedAndLeavesTheTargetAlone)
{
    // Once given an SMPTE time format, the file's time format no longer gives ticks per quarter
    // note. The expected line is built from getTimeFormat instead of a fixed number.
    auto smpte = makeMidi (96, { { { 0, 100 } } });
    smpte.setSmpteTimeFormat (25, 40);

    struct Case
    {
        const char* name;
        juce::MidiFile midi;
        juce::String line;
    };
    const Case cases[] = {
        { "zero ticks per quarter note", makeMidi (0, { { { 0, 100 } } }),
          "ERROR: Unsupported MIDI time format 0 (ticks per quarter note required)\n" },
        { "SMPTE frames", smpte,
          "ERROR: Unsupported MIDI time format " + juce::String (smpte.getTimeFormat()) + " (ticks per quarter note required)\n" },
        // A sixteenth of a 1-tick quarter note is a quarter tick: the last note would be step 3e9.
        { "ticks beyond any step number", makeMidi (1, { { { 0, 100 }, { 2.5e8, 100 }, { 5.0e8, 100 }, { 7.5e8, 100 } } }),
          "ERROR: MIDI note at tick 750000000 is too far out to be placed on a step\n" },
        { "no note-on", makeMidi (96, { { { 0, 0 }, { 24, 0 } } }), "ERROR: No notes found!\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GrooveTemplate target;
        // The target gets non-default content first (12 steps per bar, a changed step 3), so a
        // partial overwrite would show up in the comparison.
        target.setStepsPerBar (12);
        target.setStepVelocity (3, 0.25f);
        target.setStepTiming (3, 0.1f);
        const StepValues before (target);

        const auto run = extract (c.midi, target);
        EXPECT_FALSE (run.result);
        // The refusal's reason must be the last line the extraction prints.
        EXPECT_TRUE (run.trace.endsWith (c.line)) << run.trace;
        EXPECT_TRUE (StepValues (target) == before);
    }
}

//==============================================================================
// Importing files into the library.

TEST (MidiGrooveImport, ImportStoresTheGrooveUnderTheFileNameAndNotifies)
{
    EmptyTemplateLibrary library;
    // Records library notifications in order: the import notice for the template, then the general
    // change.
    CallbackLog callbacks (*library);
    const auto file = scratchFile ("Funk 01.mid");
    // At 480 ticks per quarter note a sixteenth is 120 ticks, so tick 150 is step 1.25, which
    // gives step 1 with timing +0.25.
    writeMidi (makeMidi (480, { { { 0, 127 }, { 150, 64 } } }), file);

    StdoutCapture capture;
    ASSERT_TRUE (library->importMidiGroove (file, 44100.0, 98.0));
    const auto trace = capture.finish();
    // The template name is the file name without its extension.
    EXPECT_TRUE (trace.startsWith ("\n=== MIDI IMPORT ===\nFile: Funk 01.mid\nSample Rate: 44100.0 Hz, BPM: 98.0\n")) << trace;
    EXPECT_TRUE (trace.endsWith ("\nSUCCESS: Template 'Funk 01' imported\n=== MIDI IMPORT COMPLETE ===\n\n")) << trace;
    EXPECT_EQ (callbacks.events, juce::StringArray ({ "imported Funk 01", "changed" }));

    EXPECT_EQ (library->getTemplateNames(), juce::StringArray ({ "Funk 01" }));
    const auto* groove = library->findTemplate ("Funk 01");
    EXPECT_EQ (groove->getName(), "Funk 01");
    EXPECT_EQ (groove->getCategory(), "Basic Patterns") << "a MIDI import keeps a new template's category";
    expectSteps (*groove, { { 0, { v (127), 0.0f } }, { 1, { v (64), 0.25f } } });

    // Importing the file again replaces the groove; notes only beyond four bars give a silent one.
    writeMidi (makeMidi (480, { { { 480 * 16, 127 } } }), file);
    // Tick 7680 is step 64, past the last step. The note is still collected, so there is no "No
    // notes found" refusal; the import succeeds and gives a silent groove.
    ASSERT_TRUE (library->importMidiGroove (file, 48000.0, 120.0));
    EXPECT_EQ (library->getTemplateNames(), juce::StringArray ({ "Funk 01" }));
    expectSteps (*library->findTemplate ("Funk 01"), {});
}

TEST (MidiGrooveImport, FailedImportsLeaveTheLibraryUnchanged)
{
    EmptyTemplateLibrary library;
    // Built-in templates give the library content that a failed import could disturb.
    library->loadBuiltInTemplates();

    auto smpte = makeMidi (96, { { { 0, 100 } } });
    smpte.setSmpteTimeFormat (30, 80);

    // When extraction fails, the import adds these two lines after the extraction's own error
    // line.
    const juce::String notExtracted ("ERROR: Failed to extract timing from MIDI\n=== MIDI IMPORT COMPLETE ===\n\n");
    struct Case
    {
        juce::File file;
        std::function<void (const juce::File&)> make;
        juce::String ending;
    };
    const auto nothing = [] (const juce::File&) {};
    // A default juce::File has an empty name. The trace still prints its File and Sample Rate
    // lines before the existence check refuses it.
    const std::vector<Case> cases {
        { scratchFile ("gone.mid"), nothing, "ERROR: MIDI file does not exist\n" },
        { juce::File(), nothing, "File: \nSample Rate: 48000.0 Hz, BPM: 120.0\nERROR: MIDI file does not exist\n" },
        { scratchFile ("words.mid"), [] (const juce::File& f) { f.replaceWithText ("kick snare"); }, "ERROR: Failed to read MIDI file\n" },
        { scratchFile ("folder.mid"), [] (const juce::File& f) { f.createDirectory(); }, "ERROR: Failed to read MIDI file\n" },
        { scratchFile ("silent.mid"), [] (const juce::File& f) { writeMidi (makeMidi (96, { { { 0, 0 } } }), f); },
          "ERROR: No notes found!\n" + notExtracted },
        { scratchFile ("frames.mid"), [&smpte] (const juce::File& f) { writeMidi (smpte, f); }, notExtracted },
    };

    // For each case the import must return false and its trace must end with that case's expected
    // lines.
    expectEachRefusalLeavesTheLibraryAlone<Case> (*library, cases, [&library] (const Case& c) {
        StdoutCapture capture;
        EXPECT_FALSE (library->importMidiGroove (c.file, 48000.0, 120.0));
        const auto trace = capture.finish();
        EXPECT_TRUE (trace.endsWith (c.ending)) << trace;
    });
}
