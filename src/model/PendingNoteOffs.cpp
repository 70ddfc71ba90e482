/*
 * Holds each note from the audio block that starts it to the block that ends it. queueNote
 * collects one block's notes. renderBlock sorts them, writes their note-ons, moves them into the
 * sounding store and writes every note-off due in the block. Later ends are kept, counted from the
 * next block's first sample, and flush, stretchSoundingNotes and the endSoundingNotes calls change
 * those stored ends.
 */
#include "model/PendingNoteOffs.h"

#include <cmath>

#include <algorithm>
#include <utility>

bool PendingNoteOffs::queueNote (int channel, int noteNumber, juce::uint8 velocity,
                                 int noteOnSample, juce::int64 noteOffSample) noexcept
{
    if (numQueued >= maxNotesPerBlock || channel < 1 || channel > 16
        || noteNumber < 0 || noteNumber > 127 || noteOnSample < 0)
        return false;

    // An earlier note-off is raised to the note-on. order records the queue position for the
    // sort's tie-break, since std::sort does not keep equal elements in order.
    queued[(size_t) numQueued] = { std::max<juce::int64> (noteOffSample, noteOnSample), noteOnSample, numQueued,
                                   (juce::uint8) channel, (juce::uint8) noteNumber, velocity };
    ++numQueued;
    return true;
}

void PendingNoteOffs::renderBlock (juce::MidiBuffer& buffer, int numSamples)
{
    numSamples = std::max (0, numSamples);
    const auto first = queued.begin();
    const auto last = first + std::exchange (numQueued, 0);

    // Time order; notes on the same sample keep the order they were queued in.
    std::sort (first, last, [] (const QueuedNote& a, const QueuedNote& b)
    {
        return a.noteOnSample != b.noteOnSample ? a.noteOnSample < b.noteOnSample : a.order < b.order;
    });

    for (auto note = first; note != last; ++note)
    {
        // Any sounding note of the same channel and note is ended first, so there is one entry per
        // pair, which bounds the sounding store at 16 × 128.
        const int previous = findSounding (note->channel, note->noteNumber);
        if (previous >= 0)
        {
            const auto& old = sounding[(size_t) previous];
            writeNoteOff (buffer, old, (int) std::min<juce::int64> (old.noteOffSample, note->noteOnSample));
            removeSounding (previous);
        }

        buffer.addEvent (juce::MidiMessage::noteOn (note->channel, note->noteNumber, note->velocity),
                         note->noteOnSample);
        sounding[(size_t) numSounding++] = { note->noteOffSample, note->channel, note->noteNumber };
    }

    // Counts down because removeSounding moves the last entry, one already visited, into the freed
    // slot. Example with 512 samples: an end at 300 is written at sample 300, while one at 700 is
    // kept as 188 for the next block.
    for (int i = numSounding; --i >= 0;)
    {
        auto& note = sounding[(size_t) i];
        if (note.noteOffSample < numSamples)
        {
            writeNoteOff (buffer, note, (int) note.noteOffSample);
            removeSounding (i);
        }
        else
        {
            note.noteOffSample -= numSamples;
        }
    }
}

void PendingNoteOffs::flush (juce::MidiBuffer& buffer, int sampleOffset)
{
    for (int i = 0; i < numSounding; ++i)
    {
        const auto& note = sounding[(size_t) i];

        // Never before the note's own note-on, should this buffer hold it.
        int sample = std::max (0, sampleOffset);
        // Takes the latest note-on of the same channel and note already in the buffer, when it
        // lies after sampleOffset.
        for (const auto event : buffer)
        {
            const auto message = event.getMessage();
            if (message.isNoteOn() && message.getChannel() == note.channel
                && message.getNoteNumber() == note.noteNumber)
                sample = std::max (sample, event.samplePosition);
        }
        writeNoteOff (buffer, note, sample);
    }
    numSounding = 0;
}

void PendingNoteOffs::stretchSoundingNotes (double factor, double shift) noexcept
{
    // The negated test also turns NaN into 1. Example: an end 100 samples on, with factor 0.5 and
    // shift −200, rounds to −150 and clamps to 0, the next block's first sample.
    if (! (factor >= 0.25 && factor <= 4.0))
        factor = 1.0;
    if (! std::isfinite (shift))
        shift = 0.0;
    if (factor == 1.0 && shift == 0.0)
        return;
    for (int i = 0; i < numSounding; ++i)
    {
        auto& note = sounding[(size_t) i];
        // Kept where a double counts samples exactly (over 5000 years at 48 kHz), so that no shift overflows the count.
        constexpr double latestEnd = 9007199254740992.0; // 2^53
        const double moved = std::round (static_cast<double> (note.noteOffSample) * factor + shift);
        note.noteOffSample = static_cast<juce::int64> (std::clamp (moved, 0.0, latestEnd));
    }
}

void PendingNoteOffs::endSoundingNotesAtNextBlock() noexcept
{
    endSoundingNotesAt (0);
}

void PendingNoteOffs::endSoundingNotesAt (int sample) noexcept
{
    sample = std::max (0, sample);
    for (int i = 0; i < numQueued; ++i)
    {
        auto& note = queued[(size_t) i];
        // Notes starting at or after the cut keep their ends. With a cut at 300, a note from 100
        // to 900 now ends at 300.
        if (note.noteOnSample < sample)
            note.noteOffSample = std::min<juce::int64> (note.noteOffSample, sample);
    }
    for (int i = 0; i < numSounding; ++i)
    {
        auto& note = sounding[(size_t) i];
        note.noteOffSample = std::min<juce::int64> (note.noteOffSample, sample);
    }
}

int PendingNoteOffs::findSounding (int channel, int noteNumber) const noexcept
{
    for (int i = 0; i < numSounding; ++i)
        if (sounding[(size_t) i].channel == channel && sounding[(size_t) i].noteNumber == noteNumber)
            return i;
    return -1;
}

void PendingNoteOffs::removeSounding (int index) noexcept
{
    sounding[(size_t) index] = sounding[(size_t) --numSounding];
}

void PendingNoteOffs::writeNoteOff (juce::MidiBuffer& buffer, const SoundingNote& note, int sample)
{
    buffer.addEvent (juce::MidiMessage::noteOff (note.channel, note.noteNumber, (juce::uint8) 0), sample);
}
