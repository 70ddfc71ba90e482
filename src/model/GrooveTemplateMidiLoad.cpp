/*
 * Imports a MIDI file into the template as four bars of sixteenth steps, plus a list of
 * high-resolution note events. The file is parsed, and its time format and sample scale are
 * checked, before the template's lock is taken. After that the step arrays are reset and sized to
 * four bars, and the track with the most note-ons is chosen. Each note-on of that track in the
 * first four bars goes to the step it starts in and is also kept as an exact event. Notes sharing
 * a step are averaged into that step's velocity and timing fraction, and the resulting timings
 * become the unmodulated base. A refusal before the lock leaves the template unchanged, but a file
 * without note-ons is refused only after the arrays were reset.
 */
#include "model/GrooveTemplate.h"

#include "diagnostics/DeferredTrace.h"
#include "model/UsableNumber.h"

#include <array>
#include <cmath>
#include <limits>

namespace
{
    using Swingloom::isUsable;

    constexpr int importBars = 4;
    // One accumulator slot per sixteenth: 16 × 4 = 64.
    constexpr int importSteps = 16 * importBars; // sixteenth notes, whatever the template's grid

    /** A sample position as an int, truncated and kept inside the int range. */
    int toSamplePosition (double samples) noexcept
    {
        // The position is clamped in double before the cast, so a position beyond the int range,
        // such as 3e9 samples, becomes 2147483647 instead of overflowing the cast.
        constexpr auto lowest = static_cast<double> (std::numeric_limits<int>::min());
        constexpr auto highest = static_cast<double> (std::numeric_limits<int>::max());
        return static_cast<int> (juce::jlimit (lowest, highest, samples));
    }

    // Used only to pick the primary track.
    int countNoteOns (const juce::MidiMessageSequence& track)
    {
        int count = 0;
        for (const auto* holder : track)
            if (holder->message.isNoteOn()) // velocity above 0
                ++count;
        return count;
    }

    /** Samples from a note-on to the first later note-off of its note number on
        any channel (a note-on of velocity 0 counts), or half a beat without one. */
    int findDurationSamples (const juce::MidiMessageSequence& track, int noteOnIndex, int samplePosition,
                             double samplesPerTick, double samplesPerBeat)
    {
        // The scan runs forward from the note-on and matches by note number alone.
        const auto noteNumber = track.getEventPointer (noteOnIndex)->message.getNoteNumber();
        for (int i = noteOnIndex + 1; i < track.getNumEvents(); ++i)
        {
            const auto& message = track.getEventPointer (i)->message;
            // A note-off at the note-on's own sample still gives a duration of at least 1 sample.
            if (message.isNoteOff (true) && message.getNoteNumber() == noteNumber)
                return std::max (1, toSamplePosition (message.getTimeStamp() * samplesPerTick) - samplePosition);
        }
        // Without a note-off, 44100 Hz at 120 BPM (22050 samples per beat) gives 11025 samples.
        return toSamplePosition (samplesPerBeat * 0.5);
    }
}

bool GrooveTemplate::loadFromMidiFile (const juce::File& file, double sampleRate, double bpm)
{
    DeferredTrace trace;

    // The file is read before the template's lock is taken.
    juce::MidiFile midiFile;
    {
        // The stream lives only in this block, so the file is closed before any import work.
        juce::FileInputStream stream (file);
        if (! stream.openedOk() || ! midiFile.readFrom (stream))
        {
            trace.log ("Failed to read MIDI file: " + file.getFullPathName());
            return false;
        }
    }

    if (midiFile.getNumTracks() == 0)
    {
        trace.log ("MIDI file has no tracks: " + file.getFullPathName());
        return false;
    }

    const int timeFormat = midiFile.getTimeFormat();
    trace.log ("Processing " + file.getFileName() + " - Tracks: " + juce::String (midiFile.getNumTracks())
               + ", Format: " + juce::String (timeFormat));

    // Only ticks per quarter note can be mapped onto steps: zero and SMPTE (negative) formats are refused.
    if (timeFormat <= 0)
    {
        trace.log ("Unsupported MIDI time format " + juce::String (timeFormat)
                   + " (ticks per quarter note required): " + file.getFullPathName());
        return false;
    }

    // At 44100 Hz, 120 BPM and 480 PPQN, a beat is 22050 samples, a tick is 45.9375 and a
    // sixteenth is 5512.5.
    const double samplesPerBeat = sampleRate / (bpm / 60.0);
    const double samplesPerTick = samplesPerBeat / timeFormat;
    const double samplesPerSixteenth = samplesPerBeat * 0.25;
    // These checks come before the lock, so a refused rate or tempo leaves the template as it was.
    if (! isUsable (sampleRate) || ! isUsable (bpm) || ! isUsable (samplesPerBeat) || ! isUsable (samplesPerTick))
    {
        trace.log ("Cannot import MIDI at a sample rate of " + juce::String (sampleRate) + " Hz and "
                   + juce::String (bpm) + " BPM: " + file.getFullPathName());
        return false;
    }

    const juce::ScopedLock sl (lock);

    // The reset, the resize to four bars and the timing save run before any note is placed, so
    // steps no note lands on keep whatever these calls leave.
    resetStepArraysLocked();
    highResEvents.clear();
    setNumBarsLocked (importBars, trace);
    expandStepArraysLocked (numSteps, trace);
    saveUnmodulatedTimingsLocked (trace);

    trace.log ("MIDI file PPQN: " + juce::String (timeFormat));
    trace.log ("Analyzing at " + juce::String (bpm) + " BPM, PPQN " + juce::String (timeFormat)
               + ", samples per beat: " + juce::String (samplesPerBeat)
               + ", samples per tick: " + juce::String (samplesPerTick));

    // Only a strictly greater count wins, so on a tie the earlier track is used. With no note-ons
    // at all, primaryTrack stays -1.
    int primaryTrack = -1, primaryCount = 0;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const int count = countNoteOns (*midiFile.getTrack (t));
        trace.log ("Track " + juce::String (t) + " contains " + juce::String (count) + " note events");
        if (count > primaryCount)
        {
            primaryTrack = t;
            primaryCount = count;
        }
    }

    if (primaryTrack < 0)
    {
        trace.log ("No note events found in MIDI file");
        return false;
    }
    trace.log ("Using primary track index: " + juce::String (primaryTrack) + " with "
               + juce::String (primaryCount) + " note events");

    // Sums every note that starts in one step, so several notes on a step are averaged instead of
    // the last one overwriting the others.
    struct StepNotes
    {
        float fractionSum = 0.0f;
        float velocitySum = 0.0f;
        int count = 0;
    };
    std::array<StepNotes, importSteps> stepNotes {};

    const auto& track = *midiFile.getTrack (primaryTrack);
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& message = track.getEventPointer (i)->message;
        if (! message.isNoteOn())
            continue;

        const double tick = message.getTimeStamp();
        const double samplePosition = tick * samplesPerTick;
        const double sixteenths = samplePosition / samplesPerSixteenth;
        // 0.0625 is 1/16 and turns sixteenths into bars, so a note at sixteenth 64 or later is
        // past bar four.
        if (sixteenths * 0.0625 >= importBars) // the fifth bar or later
            continue;

        // A note belongs to the step it starts in. Ticks cannot place a note closer
        // than half a tick to a step start that lies between two ticks (a sixteenth
        // at 32767 ticks per quarter note is 8191.75 ticks), so a note less than half
        // a tick early belongs to the step that follows.
        const double halfTick = 0.5 * samplesPerTick / samplesPerSixteenth;
        // At 32767 PPQN, step 3 starts at tick 24575.25. A note at tick 24575 is 2.99997
        // sixteenths, and adding the half tick of 0.000061 floors to step 3, giving a tiny
        // negative fraction.
        const double stepStart = std::floor (sixteenths + halfTick);
        // Drops negative positions, and a note pushed by the half-tick rounding onto step 64.
        if (stepStart < 0.0 || stepStart >= importSteps)
            continue;

        const int step = static_cast<int> (stepStart);
        // Measured from this step's start, so it is negative for a note slightly early.
        const double gridOffset = samplePosition - step * samplesPerSixteenth;
        // Clamped to between -0.5 and 0.99 of a sixteenth. A note 2756.25 samples late at 5512.5
        // samples per sixteenth gives 0.5.
        const auto fraction = juce::jlimit (-0.5f, 0.99f, static_cast<float> (gridOffset / samplesPerSixteenth));
        // MIDI velocity 127 becomes 1.0 and 64 becomes about 0.504.
        const float velocity = message.getVelocity() / 127.0f;

        auto& notes = stepNotes[static_cast<size_t> (step)];
        notes.fractionSum += fraction;
        notes.velocitySum += velocity;
        ++notes.count;

        // Each note kept on the grid is also stored one by one with its exact sample position and
        // length, which the averaged step values lose.
        HighResEvent event;
        event.samplePosition = toSamplePosition (samplePosition);
        event.channel = message.getChannel();
        event.noteNumber = message.getNoteNumber();
        event.velocity = velocity;
        event.gridOffsetSamples = static_cast<float> (gridOffset);
        event.durationSamples = findDurationSamples (track, i, event.samplePosition, samplesPerTick, samplesPerBeat);
        highResEvents.push_back (event);

        // Only the first bar is traced per note.
        if (step < 16)
            trace.log ("\n=== IMPORT Step " + juce::String (step) + " ==="
                       + "\n  Raw tick: " + juce::String (tick)
                       + "\n  Calculated sample position: " + juce::String (samplePosition)
                       + "\n  Expected grid sample: " + juce::String (step * samplesPerSixteenth)
                       + "\n  Offset from grid: " + juce::String (gridOffset) + " samples ("
                       + juce::String (fraction) + " of a step)"
                       + "\n  Velocity: " + juce::String (velocity)
                       + "\n  Samples per tick: " + juce::String (samplesPerTick)
                       + ", samples per sixteenth: " + juce::String (samplesPerSixteenth));
    }

    int stepsWithNotes = 0;
    for (int step = 0; step < importSteps; ++step)
    {
        const auto& notes = stepNotes[static_cast<size_t> (step)];
        if (notes.count == 0)
            continue;

        ++stepsWithNotes;
        // Two notes at fractions 0.1 and -0.05 give a step timing of 0.025.
        const float meanFraction = notes.fractionSum / static_cast<float> (notes.count);
        const float meanVelocity = notes.velocitySum / static_cast<float> (notes.count);
        // Only steps that received a note are assigned; the rest keep their reset values.
        assignStepVelocityLocked (step, meanVelocity, trace);
        assignStepTimingLocked (step, meanFraction);

        if (step < 16)
            trace.log ("FINAL Step " + juce::String (step) + ": timing_fraction=" + juce::String (meanFraction)
                       + ", velocity=" + juce::String (meanVelocity) + " (averaged from "
                       + juce::String (notes.count) + " note(s))");
    }

    trace.log ("Successfully extracted " + juce::String (stepsWithNotes) + " unique steps and "
               + juce::String (static_cast<int> (highResEvents.size())) + " high-res events");

    // The imported feel is what swing and magnetism are applied to from now on.
    saveUnmodulatedTimingsLocked (trace);

    // Records the rate at which the sample positions in highResEvents were computed.
    extractionSampleRate = sampleRate;
    trace.log ("Stored extraction sample rate: " + juce::String (sampleRate) + " Hz");
    return true;
}
