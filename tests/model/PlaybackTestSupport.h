#pragma once

#include "model/GrooveTemplate.h"
#include "model/PendingNoteOffs.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace swingloom::test
{
    /** A grouped block over steps start..end with the given subdivisions and
        every other field at its default; id 1000. */
    inline GroupedBlock makeBlock (int start, int end, int subdivisions)
    {
        GroupedBlock b;
        b.startStep = start;
        b.endStep = end;
        b.subdivisions = subdivisions;
        b.id = 1000;
        return b;
    }

    /** A block of evenly placed subdivisions (a flat curve, no rotation) that
        the loop's end cuts: the loop ends `inside` steps into it. Subdivision i
        starts i × steps / subdivisions steps into the block, so it starts
        before the loop's end exactly when i × steps < inside × subdivisions. */
    struct CutBlock
    {
        int first, steps, subdivisions, inside;

        int loopSteps() const { return first + inside; }
        int subdivisionsBeforeTheEnd() const
        {
            int count = 0;
            for (int i = 0; i < subdivisions; ++i)
                count += i * steps < inside * subdivisions ? 1 : 0;
            return count;
        }
        /** Whether a subdivision starts exactly on the loop's end. */
        bool cutOnASubdivision() const { return (inside * subdivisions) % steps == 0; }
    };

    /** Every way the loop's end can cut a block of up to 16 steps with up to 32
        subdivisions, the block starting on each of the given steps. */
    inline std::vector<CutBlock> everyCutBlock (std::initializer_list<int> firsts)
    {
        std::vector<CutBlock> cuts;
        for (const int first : firsts)
            for (int steps = 2; steps <= 16; ++steps)
                for (int subdivisions = 1; subdivisions <= 32; ++subdivisions)
                    for (int inside = 1; inside < steps; ++inside)
                        cuts.push_back ({ first, steps, subdivisions, inside });
        return cuts;
    }

    /** One note-on or note-off, at an absolute sample position. */
    struct NoteEvent
    {
        juce::int64 sample;
        bool isNoteOn;
        int velocity;
        int channel;
        int noteNumber;
    };

    /** A note-on paired with the note-off that ends it. */
    struct PlayedNote
    {
        juce::int64 noteOn;
        juce::int64 noteOff;
        int velocity;

        juce::int64 length() const { return noteOff - noteOn; }
    };

    inline void appendEvents (const juce::MidiBuffer& buffer, juce::int64 blockStart, std::vector<NoteEvent>& events)
    {
        for (const auto metadata : buffer)
        {
            const auto message = metadata.getMessage();
            if (message.isNoteOn() || message.isNoteOff())
                events.push_back ({ blockStart + metadata.samplePosition, message.isNoteOn(), message.getVelocity(),
                                    message.getChannel(), message.getNoteNumber() });
            else
                ADD_FAILURE() << "unexpected MIDI event " << message.getDescription();
        }
    }

    inline std::vector<NoteEvent> eventsOf (const juce::MidiBuffer& buffer)
    {
        std::vector<NoteEvent> events;
        appendEvents (buffer, 0, events);
        return events;
    }

    /** Pairs note-ons with note-offs in stream order, and fails the test when the
        stream is not well formed: a note-on while the same channel and note
        sounds, a note-off of a note that does not sound, an event out of time
        order, or (with mustEnd) a note left sounding at the end. */
    inline std::vector<PlayedNote> pairNotes (const std::vector<NoteEvent>& events, bool mustEnd = true)
    {
        std::vector<PlayedNote> notes;
        std::map<std::pair<int, int>, size_t> sounding;
        juce::int64 previousSample = std::numeric_limits<juce::int64>::min();

        for (const auto& event : events)
        {
            EXPECT_GE (event.sample, previousSample) << "events out of time order";
            previousSample = event.sample;

            const auto key = std::make_pair (event.channel, event.noteNumber);
            const auto found = sounding.find (key);
            if (event.isNoteOn)
            {
                EXPECT_EQ (found, sounding.end()) << "note-on at " << event.sample << " while the note sounds";
                sounding[key] = notes.size();
                notes.push_back ({ event.sample, -1, event.velocity });
            }
            else if (found == sounding.end())
            {
                ADD_FAILURE() << "note-off at " << event.sample << " of a note that does not sound";
            }
            else
            {
                notes[found->second].noteOff = event.sample;
                sounding.erase (found);
            }
        }

        if (mustEnd)
            EXPECT_TRUE (sounding.empty()) << sounding.size() << " notes left hanging";
        return notes;
    }

    struct Transport
    {
        double bpm = 120.0;
        double sampleRate = 48000.0;
        double startPosition = 0.0; // in sixteenth notes
        int activeSteps = 64;

        double samplesPerSixteenth() const { return sampleRate * 60.0 / bpm / 4.0; }
    };

    /** Plays totalSamples samples of the groove in blocks of blockSize, as a host
        would, and returns every event at its absolute sample position. */
    inline std::vector<NoteEvent> play (GrooveTemplate& groove, PendingNoteOffs& pending, juce::int64 totalSamples,
                                        int blockSize, const Transport& transport = {})
    {
        std::vector<NoteEvent> events;
        juce::MidiBuffer buffer;
        for (juce::int64 start = 0; start < totalSamples; start += blockSize)
        {
            const auto numSamples = static_cast<int> (std::min<juce::int64> (blockSize, totalSamples - start));
            const double position = transport.startPosition + static_cast<double> (start) / transport.samplesPerSixteenth();
            groove.generateMidiEvents (buffer, numSamples, transport.bpm, transport.sampleRate, position,
                                       transport.activeSteps, pending);
            appendEvents (buffer, start, events);
        }
        return events;
    }

    /** Plays, then ends whatever still sounds right after the last sample. */
    inline std::vector<PlayedNote> playNotes (GrooveTemplate& groove, juce::int64 totalSamples, int blockSize,
                                              const Transport& transport = {})
    {
        auto pending = std::make_unique<PendingNoteOffs>();
        auto events = play (groove, *pending, totalSamples, blockSize, transport);
        juce::MidiBuffer tail;
        pending->flush (tail, 0);
        appendEvents (tail, totalSamples, events);
        return pairNotes (events);
    }
}
