/*
 * Builds the MIDI export of a groove. createMidiSequence holds the template's lock and places
 * notes on a tick grid of whole bars: first each grouped block's subdivisions, then every sounding
 * step that no block covers. It passes all of these to addInTimeOrder, which sorts them and writes
 * the note-on and note-off events. The DeferredTrace is declared before the lock, so the lock is
 * released before the trace is destroyed.
 */
#include "model/GrooveTemplate.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Four quarter notes per bar: 4 × 32767 = 131068 ticks.
    constexpr int ticksPerBar = 4 * GrooveTemplate::exportTicksPerQuarterNote;

    // One note to export, with start and end in ticks and a velocity already converted by
    // toMidiVelocity.
    struct ExportNote
    {
        double noteOn;
        double noteOff;
        int velocity;
    };

    /** Adds the notes to the sequence in time order. Every exported note has the
        same channel and note number, so a note still sounding when the next one
        starts ends there, before the next note-on: a reader pairs each note-on
        with the following note-off of its note, and overlapping or same-tick
        notes would otherwise be paired wrongly (even to zero length). */
    void addInTimeOrder (std::vector<ExportNote>& notes, juce::MidiMessageSequence& sequence)
    {
        // The sort is stable, so notes with the same start stay in the order they were collected:
        // block subdivisions in block order, then steps.
        std::stable_sort (notes.begin(), notes.end(),
                          [] (const ExportNote& a, const ExportNote& b) { return a.noteOn < b.noteOn; });

        constexpr int channel = GrooveTemplate::midiChannel, note = GrooveTemplate::midiNote;
        const auto noteOff = juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0);
        // Each note's note-off is written just before the next note-on. For example, with notes at
        // 100..300 and 200..400, the first ends at 200 and the second at 400.
        for (size_t i = 0; i < notes.size(); ++i)
        {
            if (i > 0)
                sequence.addEvent (noteOff, std::min (notes[i - 1].noteOff, notes[i].noteOn));
            sequence.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) notes[i].velocity), notes[i].noteOn);
        }

        // Only the last note keeps its own end without being cut by a successor.
        if (! notes.empty())
            sequence.addEvent (noteOff, notes.back().noteOff);
    }
}

std::unique_ptr<juce::MidiMessageSequence> GrooveTemplate::createMidiSequence (int barsToExport, int stepsPerBar) const
{
    auto sequence = std::make_unique<juce::MidiMessageSequence>();

    DeferredTrace trace;
    // The lock is held for the rest of the function, so the fields read below cannot change
    // partway through the export.
    const juce::ScopedLock sl (lock);

    if (! hasValidPatternLocked())
    {
        trace.log ("GrooveTemplate::createMidiSequence: Invalid pattern");
        return sequence;
    }

    // The division's own step count always replaces the stepsPerBar argument; a different argument
    // only produces a trace line.
    const int divisionSteps = Swingloom::getStepsPerBar (timingDivision);
    const juce::String divisionName (Swingloom::getTimingDivisionName (timingDivision));
    if (stepsPerBar != divisionSteps)
        trace.log ("GrooveTemplate::createMidiSequence: Correcting steps per bar from " + juce::String (stepsPerBar)
                   + " to " + juce::String (divisionSteps) + " for timing division: " + divisionName);
    stepsPerBar = divisionSteps;

    // Bars are clamped to 1..8.
    const int bars = juce::jlimit (1, maxBars, barsToExport);
    // Kept as a double because the division rarely divides evenly: 131068 / 16 = 8191.75 ticks per
    // step.
    const double ticksPerStep = ticksPerBar / static_cast<double> (stepsPerBar);
    const int totalTicks = bars * ticksPerBar;
    // Every note ends by this tick, and the closing controller sits on it.
    const double lastTick = totalTicks - 1;
    // What one pass of the loop plays, as far as the bars reach: its blocks cut
    // at its end as they play, and no step past it.
    const int loopSteps = loopStepsLocked (activeStepsToPlayLocked());
    // The loop can be shorter than the bars. For example, 4 bars of 16 steps is 64, but with a
    // 48-step loop only 48 steps export.
    const int exportedSteps = std::min (bars * stepsPerBar, loopSteps);

    trace.log ("\n========== MIDI EXPORT STARTING =========="
               "\nTemplate: " + divisionName
               + "\nBars: " + juce::String (bars)
               + "\nSteps per bar: " + juce::String (stepsPerBar)
               + "\nExport PPQN: " + juce::String (exportTicksPerQuarterNote) + " (CRITICAL: Must match import PPQN!)"
               + "\nTicks per step: " + juce::String (ticksPerStep)
               + "\nTotal ticks in pattern: " + juce::String (totalTicks));

    std::vector<ExportNote> notes;
    // One flag per exported step marking it as silenced by a block; std::max keeps the size from
    // going negative.
    std::vector<bool> covered (static_cast<size_t> (std::max (0, exportedSteps)), false);

    trace.print ("=== MIDI EXPORT: Processing %zu grouped blocks ===\n", groupedBlocks.size());
    for (const auto& block : groupedBlocks)
    {
        trace.print ("  Block ID=%d: steps %d-%d, %d subdivisions, tension=%.2f, rotation=%.2f, velocity=%.2f, gate=%.1f%%, fade=%.1f\n",
                     block.id, block.startStep, block.endStep, block.subdivisions,
                     block.tension, block.rotation, block.velocity, block.gate, block.fade);

        if (! isValidBlockRange (block))
        {
            trace.print ("  WARNING: Block %d skipped: steps %d-%d are not a valid range\n",
                         block.id, block.startStep, block.endStep);
            continue;
        }

        // A block runs from the start of its first step to the end of its last. For example, steps
        // 4..7 at 8191.75 ticks per step span 32767..65534.
        const double blockStart = block.startStep * ticksPerStep;
        const double blockEnd = (static_cast<double> (block.endStep) + 1.0) * ticksPerStep;
        const double blockLength = blockEnd - blockStart;

        // Because the block length is given in ticks, each event's length also comes back in
        // ticks.
        for (const auto& event : calculateSubdivisionEvents (block, blockLength))
        {
            // Subdivisions that fall past the loop's end are dropped, matching playback.
            if (! startsInsideLoop (block, event, loopSteps))
                continue;

            const double rawTick = blockLength * event.position + blockStart;
            // The start is kept inside the block, at most one tick before its end.
            const double tick = juce::jlimit (blockStart, blockEnd - 1.0, rawTick);
            if (std::abs (tick - rawTick) > 0.01)
                trace.print ("  WARNING: Block %d subdivision %d clamped from tick %.2f to %.2f (block range: %.2f-%.2f)\n",
                             block.id, event.index, rawTick, tick, blockStart, blockEnd);
            if (event.index == 0)
                trace.print ("  Block %d first subdivision: position=%.4f, tick=%.2f, gate=%.1f%% (duration=%.1f ticks), fade=%.1f, velocity=%.2f\n",
                             block.id, event.position, tick, block.gate, event.length, block.fade, event.velocity);

            // A note starting on the last tick or later would not sound inside the sequence.
            if (tick < lastTick)
                notes.push_back ({ tick, std::min (tick + event.length, lastTick), toMidiVelocity (event.velocity) });
        }

        // As in playback, a block silences every step of its range.
        for (int step = block.startStep; step <= std::min (block.endStep, exportedSteps - 1); ++step)
            covered[static_cast<size_t> (step)] = true;

        trace.print ("  Block %d: Generated %d MIDI note on/off events\n", block.id, block.subdivisions);
    }

    trace.print ("=== MIDI EXPORT: Finished processing grouped blocks, now processing remaining steps ===\n");
    for (int step = 0; step < exportedSteps; ++step)
    {
        const auto index = static_cast<size_t> (step);
        // Steps under a block, or beyond the velocity or timing vectors, produce no step note.
        if (covered[index] || index >= stepVelocities.size() || index >= stepTimings.size())
            continue;

        const float velocity = stepVelocities[index];
        if (velocity < silentVelocity)
            continue;

        const float timing = stepTimings[index];
        // A step with no stored duration gets half a step.
        const float duration = index < stepDurations.size() ? stepDurations[index] : 0.5f;
        const double gridTick = step * ticksPerStep;
        // The timing offset is a fraction of a step. A negative offset on step 0 clamps to tick 0.
        const double tick = juce::jlimit (0.0, lastTick, timing * ticksPerStep + gridTick);
        // As for the blocks' subdivisions: a note that cannot start before the last tick would have no length.
        if (tick >= lastTick)
            continue;

        // A note is at least one tick long, and its end is cut at lastTick.
        const double length = std::max (1.0, duration * ticksPerStep);
        notes.push_back ({ tick, std::min (tick + length, lastTick), toMidiVelocity (velocity) });

        // Per-step detail is traced only for the first 16 steps.
        if (step < 16)
            trace.log ("\n=== EXPORT Step " + juce::String (step) + " ==="
                       + "\n  Velocity: " + juce::String (velocity) + ", timing fraction: " + juce::String (timing)
                       + "\n  Grid tick: " + juce::String (gridTick) + ", offset: " + juce::String (timing * ticksPerStep)
                       + " ticks, final tick: " + juce::String (tick)
                       + "\n  Ticks per step: " + juce::String (ticksPerStep) + ", total ticks: " + juce::String (totalTicks));
    }

    // Notes from blocks and from steps may overlap, so they are written together here in a single
    // ordered pass.
    addInTimeOrder (notes, *sequence);

    // Fixes the sequence's length at whole bars.
    sequence->addEvent (juce::MidiMessage::controllerEvent (midiChannel, 123, 0), lastTick);
    trace.print ("MIDI EXPORT: Added CC#123 (All Notes Off) at tick %d to establish pattern length\n", totalTicks - 1);

    // Links each note-on to its note-off inside the sequence.
    sequence->updateMatchedPairs();
    trace.log ("GrooveTemplate::createMidiSequence: Created " + juce::String (sequence->getNumEvents())
               + " MIDI events for " + divisionName);
    // The trace text is printed only after the lock has been released, as the scope unwinds.
    return sequence;
}
