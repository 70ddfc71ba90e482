// Grooves brought in as files: standard MIDI files and recorded drum loops.
#include "library/TemplateLibrary.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "library/AudioGrooveAnalysis.h"
#include "library/AudioGrooveMapping.h"
#include "model/GrooveTemplate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace
{
    // collectNoteOns traces only the first ten notes; extractTimingFromMidi traces the grid points
    // of only the first eight steps.
    constexpr int tracedNotes = 10;
    constexpr int tracedGridSteps = 8;

    // Only audio imports set this category; a MIDI import keeps the category a new GrooveTemplate
    // starts with.
    constexpr const char* audioImportCategory = "Imported";

    /** One note-on of a MIDI file. */
    struct NoteRecord
    {
        // The time stamp as read from the file, in the file's ticks; nothing here converts it to
        // seconds.
        double timeInTicks;
        int velocity; // 1..127
    };

    // Gathers note-ons track after track, so across tracks the list is not in time order;
    // extractTimingFromMidi sorts it.
    std::vector<NoteRecord> collectNoteOns (const juce::MidiFile& midiFile)
    {
        printTrace ("\n=== READING NOTE EVENTS FROM MIDI FILE ===\n");

        std::vector<NoteRecord> notes;
        for (int track = 0; track < midiFile.getNumTracks(); ++track)
        {
            const auto& sequence = *midiFile.getTrack (track);
            printTrace ("Track %d has %d events\n", track, sequence.getNumEvents());

            for (const auto* holder : sequence)
            {
                const auto& message = holder->message;
                if (! message.isNoteOn()) // any channel; a velocity of 0 is a note-off
                    continue;

                notes.push_back ({ message.getTimeStamp(), static_cast<int> (message.getVelocity()) });
                // Counted after the push, so notes #0 to #9 are traced.
                if (notes.size() <= (size_t) tracedNotes)
                    printTrace ("  Note #%zu: timeInTicks=%.6f, velocity=%d\n",
                                notes.size() - 1, notes.back().timeInTicks, notes.back().velocity);
            }
        }

        printTrace ("Total note events collected: %zu\n", notes.size());
        return notes;
    }

    juce::String tempoName (double bpm)
    {
        // One decimal place: 120 gives "120.0 BPM".
        return juce::String (bpm, 1) + " BPM";
    }

    /** Why no groove is taken from a loop, as a line of the trace and as
        words the user can act on; nothing when the groove is taken. */
    std::optional<std::pair<const char*, juce::String>> refusalOf (const AudioGrooveMapping& mapping,
                                                                   const AudioGrooveAnalysis& analysis)
    {
        using Verdict = AudioGrooveMapping::Verdict;
        // host is the tempo the loop was analysed at. suggested joins the mapping's one or two
        // tempos: 90 and 180 give "90.0 BPM or 180.0 BPM", and a second tempo of 0 is left out.
        const auto host = tempoName (analysis.grid.bpm);
        const auto suggested = tempoName (mapping.suggestedBpm)
                             + (mapping.alsoSuggestedBpm > 0.0 ? " or " + tempoName (mapping.alsoSuggestedBpm) : juce::String());
        const auto setTheHost = " Set the host to " + suggested + " and import the loop again.";

        // The groove's four bars must lie within what was read, unless the file ends before them.
        if (mapping.endOfFourBars() > (double) analysis.samplesRead && analysis.samplesRead < analysis.fileSamples)
            return std::make_pair ("The loop's four bars run past what was read",
                                   "The loop's four bars at " + host + " run past the first "
                                       + juce::String ((double) analysis.samplesRead / analysis.grid.sampleRate, 1)
                                       + " seconds of the file, which is as much as is read of a file of "
                                       + juce::String (analysis.channels) + " channels at "
                                       + juce::String (analysis.grid.sampleRate, 0)
                                       + " Hz. Trim the silence before the loop, or save it with fewer channels or at "
                                         "a lower sample rate.");

        // The read-limit check above runs before the verdict, so even a holding mapping is refused
        // when its four bars run past a partial read; a file read to its end passes that check.
        switch (mapping.verdict)
        {
            case Verdict::holds:
                return std::nullopt;
            case Verdict::otherTempo:
                return std::make_pair ("The hits keep to another tempo",
                                       "The hits do not fit a groove at the host's " + host + ": they suggest "
                                           + suggested + "." + setTheHost);
            case Verdict::noSteadyTempo:
                // Without a suggested tempo, the message names no tempo for the user to set.
                if (mapping.suggestedBpm > 0.0)
                    return std::make_pair ("The hits keep to no steady tempo",
                                           "The hits keep to no steady tempo at the host's " + host + ": they suggest "
                                               + suggested + "." + setTheHost);
                return std::make_pair ("The hits keep to no steady tempo",
                                       "The hits keep to no steady tempo: they fit no grid at the host's " + host
                                           + " or a tempo near it.");
            case Verdict::hitsNotHeld:
                return std::make_pair ("The groove's steps cannot hold the hits",
                                       "The loop plays hits closer together than the groove's sixteenth notes at the "
                                       "host's " + host + " can hold.");
        }
        // Reached only for a verdict outside the four cases, which is then treated as holding.
        return std::nullopt;
    }

    /** The step nearest to a time (halves away from zero), as a whole number
        that may lie outside the groove. */
    double nearestStep (double timeInTicks, double ticksPerStep)
    {
        // With 120 ticks per step, tick 60 gives step 1 and tick −60 gives step −1.
        return std::round (timeInTicks / ticksPerStep);
    }
}

//==============================================================================
juce::String TemplateLibrary::importedGrooveName (const juce::File& file)
{
    // Files with one base name in different folders, or with different extensions, map to one
    // name, and the later import replaces the earlier.
    return file.getFileNameWithoutExtension();
}

bool TemplateLibrary::extractTimingFromMidi (const juce::MidiFile& midiFile, GrooveTemplate& target,
                                             double sampleRate, double bpm)
{
    CrashGuardScope guard;

    const int ticksPerQuarterNote = midiFile.getTimeFormat(); // signed 16 bits
    // Reaches only the trace; the mapping below works in ticks alone.
    const double samplesPerBeat = 60.0 / bpm * sampleRate;
    printTrace ("\n=== PROPER MIDI TIMING EXTRACTION ===\n");
    printTrace ("BPM: %.1f, Sample Rate: %.0f\n", bpm, sampleRate);
    printTrace ("CRITICAL TIMING INFO:\n");
    printTrace ("  PPQN (from MIDI file): %d\n", ticksPerQuarterNote);
    printTrace ("  Samples per beat: %.1f\n", samplesPerBeat);
    printTrace ("  Samples per 16th note: %.1f\n", samplesPerBeat * 0.25);

    // Zero gives no grid, and a negative format counts SMPTE frames, not beats.
    if (ticksPerQuarterNote <= 0)
    {
        printTrace ("ERROR: Unsupported MIDI time format %d (ticks per quarter note required)\n", ticksPerQuarterNote);
        return false;
    }

    auto notes = collectNoteOns (midiFile);
    if (notes.empty())
    {
        printTrace ("ERROR: No notes found!\n");
        return false;
    }

    // The file's own beat grid: a bar of four quarter notes, a step of a sixteenth.
    const double ticksPerStep = ticksPerQuarterNote / 4.0;
    for (const auto& note : notes)
    {
        // Every note is checked before the target is touched, so a note too far out leaves the
        // target untouched. The check also bounds the cast to int further down.
        if (nearestStep (note.timeInTicks, ticksPerStep) > std::numeric_limits<int>::max())
        {
            printTrace ("ERROR: MIDI note at tick %.0f is too far out to be placed on a step\n", note.timeInTicks);
            return false;
        }
    }

    // Of notes on one step the last written wins: the latest, of equal times the loudest.
    std::sort (notes.begin(), notes.end(), [] (const NoteRecord& a, const NoteRecord& b)
    {
        // Ascending by time, then by velocity, so later writes in the mapping loop win: two notes
        // at one tick with velocities 90 and 110 leave 110.
        return a.timeInTicks != b.timeInTicks ? a.timeInTicks < b.timeInTicks : a.velocity < b.velocity;
    });

    // Every step is first silenced with zero timing, so steps no note lands on stay silent instead
    // of keeping the target's earlier values.
    shapeAsFourBarsOfSixteenths (target);
    for (int step = 0; step < grooveSteps; ++step)
    {
        target.assignStepVelocity (step, 0.0f);
        target.assignStepTiming (step, 0.0f);
    }

    printTrace ("\n=== MAPPING NOTES TO STEPS ===\n");
    printTrace ("Ticks per bar (4 beats * PPQN): %.4f\n", ticksPerQuarterNote * 4.0);
    printTrace ("Ticks per sixteenth: %.4f\n", ticksPerStep);
    printTrace ("Expected grid positions for first 8 steps:\n");
    for (int step = 0; step < tracedGridSteps; ++step)
        printTrace ("  Step %d: %.4f ticks\n", step, step * ticksPerStep);

    for (size_t index = 0; index < notes.size(); ++index)
    {
        const auto& note = notes[index];
        const auto step = static_cast<int> (nearestStep (note.timeInTicks, ticksPerStep));
        // Notes that round below step 0 or to step 64 and beyond are dropped. At 480 ticks per
        // quarter note (120 per step), tick 7620 gives 63.5, which rounds to 64 and is dropped.
        if (step < 0 || step >= grooveSteps)
            continue;

        const double gridTick = step * ticksPerStep;
        // At 120 ticks per step, tick 1010 rounds to step 8 (grid tick 960), giving (1010 − 960) /
        // 120 ≈ 0.4167. Rounding keeps the fraction within ±0.5, and the clamp below holds it
        // there.
        const double fraction = (note.timeInTicks - gridTick) / ticksPerStep;
        // Velocity 100 becomes 100 / 127 ≈ 0.787.
        const float velocity = juce::jlimit (0.0f, 1.0f, note.velocity / 127.0f);
        target.assignStepVelocity (step, velocity);
        target.assignStepTiming (step, static_cast<float> (juce::jlimit (-0.5, 0.5, fraction)));

        printTrace ("Event %d -> Step %d:\n", static_cast<int> (index), step);
        printTrace ("  Raw tick: %.4f, grid tick: %.4f, deviation: %.4f ticks\n",
                    note.timeInTicks, gridTick, note.timeInTicks - gridTick);
        printTrace ("  Fraction: %.4f, velocity: %.3f\n", fraction, velocity);
    }

    // Called only after every step holds its final timing.
    target.saveUnmodulatedTimings();
    printTrace ("=== EXTRACTION COMPLETE ===\n");
    return true;
}

bool TemplateLibrary::importMidiGroove (const juce::File& file, double sampleRate, double bpm)
{
    CrashGuardScope guard;
    // The library lock is held through reading and extraction as well as storing.
    const juce::ScopedLock sl (lock);

    printTrace ("\n=== MIDI IMPORT ===\n");
    printTrace ("File: %s\n", file.getFileName().toRawUTF8());
    printTrace ("Sample Rate: %.1f Hz, BPM: %.1f\n", sampleRate, bpm);

    if (! file.exists())
    {
        printTrace ("ERROR: MIDI file does not exist\n");
        return false;
    }

    juce::MidiFile midiFile;
    {
        juce::FileInputStream stream (file);
        // openedOk is tested first so that readFrom never reads a stream that failed to open. The
        // stream closes at the end of this block, before extraction.
        if (! stream.openedOk() || ! midiFile.readFrom (stream))
        {
            printTrace ("ERROR: Failed to read MIDI file\n");
            return false;
        }
    }

    const auto name = importedGrooveName (file);
    auto groove = std::make_unique<GrooveTemplate>();
    groove->setName (name); // the category stays the one of a new template

    // Extraction writes into the fresh template, not a stored one, so a failure leaves the library
    // unchanged, and the unique_ptr deletes the partial groove.
    const bool extracted = extractTimingFromMidi (midiFile, *groove, sampleRate, bpm);
    if (extracted)
    {
        storeImported (name, std::move (groove));
        printTrace ("\nSUCCESS: Template '%s' imported\n", name.toRawUTF8());
    }
    else
    {
        printTrace ("ERROR: Failed to extract timing from MIDI\n");
    }

    printTrace ("=== MIDI IMPORT COMPLETE ===\n\n");
    return extracted;
}

//==============================================================================
bool TemplateLibrary::extractGrooveFromAudio (const juce::File& file, GrooveTemplate& target,
                                              double /* sampleRate */, double bpm, juce::String* whyNot)
{
    CrashGuardScope guard;

    // whyNot is passed on to analyseFile; nothing here writes it when the analysis fails.
    const auto analysis = AudioGrooveAnalysis::analyseFile (file, bpm, whyNot);
    if (! analysis)
        return false;

    // The mapping is judged before the target is shaped, so a refused loop leaves the target
    // untouched.
    const auto mapping = AudioGrooveMapping::fromOnsets (analysis->onsets, analysis->grid, analysis->fileSamples);
    if (const auto refusal = refusalOf (mapping, *analysis))
    {
        // The short reason goes to the trace; the sentence meant for the user goes to whyNot.
        printTrace ("ERROR: %s - no groove can be taken from them\n", refusal->first);
        if (whyNot != nullptr)
            *whyNot = refusal->second;
        return false;
    }

    printTrace ("\n=== POPULATING GROOVE TEMPLATE ===\n");
    shapeAsFourBarsOfSixteenths (target);
    for (int step = 0; step < AudioGrooveMapping::numSteps; ++step)
    {
        const auto index = static_cast<size_t> (step);
        // Timings are clamped to ±maxTiming and velocities to 0..1, whatever values the mapping
        // holds.
        target.setStepTiming (step, juce::jlimit (-AudioGrooveMapping::maxTiming, AudioGrooveMapping::maxTiming,
                                                  mapping.timings[index]));
        target.setStepVelocity (step, juce::jlimit (0.0f, 1.0f, mapping.velocities[index]));
    }

    printTrace ("SUCCESS: Groove extracted with %d populated steps\n", mapping.mappedSteps);
    printTrace ("=========================================\n\n");
    return true;
}

bool TemplateLibrary::importAudioGroove (const juce::File& file, double sampleRate, double bpm, juce::String* whyNot)
{
    CrashGuardScope guard;
    // As with MIDI, the lock is held through the whole import.
    const juce::ScopedLock sl (lock);

    printTrace ("\n=== AUDIO GROOVE IMPORT ===\n");
    printTrace ("File: %s\n", file.getFileName().toRawUTF8());
    printTrace ("Sample Rate: %.1f Hz, BPM: %.1f\n", sampleRate, bpm);

    if (! file.exists())
    {
        printTrace ("ERROR: Audio file does not exist\n");
        // Only this failure's sentence is written here; the other failures leave whyNot to
        // extractGrooveFromAudio.
        if (whyNot != nullptr)
            *whyNot = "The file \"" + file.getFileName() + "\" does not exist.";
        return false;
    }

    const auto name = importedGrooveName (file);
    auto groove = std::make_unique<GrooveTemplate>();
    groove->setName (name);
    // The category is set before extraction, so the stored groove carries "Imported".
    groove->setCategory (audioImportCategory);

    const bool extracted = extractGrooveFromAudio (file, *groove, sampleRate, bpm, whyNot);
    if (extracted)
    {
        storeImported (name, std::move (groove));
        printTrace ("SUCCESS: Audio groove '%s' imported\n", name.toRawUTF8());
    }
    else
    {
        printTrace ("ERROR: Failed to extract groove from audio\n");
    }

    printTrace ("=== AUDIO IMPORT COMPLETE ===\n\n");
    return extracted;
}
