#pragma once

#include <array>
#include <limits>

/** A stretch of one audio block over which the song position runs on evenly
    from a known place: the whole block, or the part of it before or after the
    point where the host's loop wraps back. Positions are in sixteenth notes.

    Notes due from playFrom (inclusive) up to playUntil (exclusive), and before
    the stretch's end, sound in it. playFrom may lie before position: notes due
    in between are late (the host moved on further than the previous block
    played) and sound on the stretch's first sample. It may lie after it: notes
    due in between sounded in the previous block already and do not sound again.
    playUntil cuts the stretch short of its last sample in song time: a loop's
    end, beyond which the host plays from the loop's start instead. */
struct PlaybackSpan
{
    /** Positions come from floating-point arithmetic (a sample count over
        samples per beat, say): a note or a loop's end due exactly on a sample
        can come out a hair before or after it. Offsets within this many
        samples of a whole sample count as that sample, wherever a position is
        turned into one: so a note is neither moved a sample early nor played
        in two blocks or in none at a block boundary, and a loop wraps on the
        very sample where the notes of its next pass start. */
    static constexpr double sampleTolerance = 1.0e-6;

    int firstSample = 0;   // of the audio block
    int numSamples = 0;
    double position = 0.0; // the song position at firstSample
    double playFrom = 0.0;
    double playUntil = std::numeric_limits<double>::infinity();
    /** Notes still sounding at firstSample end there: the host's loop wrapped back. */
    bool endsSoundingNotes = false;
};

/** What one audio block plays: its spans in time order, which together cover
    the block. Fixed capacity, so the audio thread can pass it by value. */
struct PlaybackBlock
{
    /** A block holds one span more than the number of times the host's loop
        wraps inside it; of a loop so short that it would wrap more often, the
        passes in between play nothing. */
    static constexpr int maxSpans = 8;

    std::array<PlaybackSpan, maxSpans> spans {};
    int numSpans = 0;
    /** What is left of the notes still sounding from earlier blocks lasts so
        many times longer, and then ends so many samples later: the tempo
        changed since the block before, or where playback puts the host
        moved, and a note ends where it ends in the song. */
    double soundingNotesStretch = 1.0;
    double soundingNotesShift = 0.0;

    /** One span over the whole block, from position on. */
    static PlaybackBlock whole (int numSamples, double position) noexcept
    {
        PlaybackBlock block;
        block.spans[0] = { 0, numSamples, position, position };
        block.numSpans = 1;
        return block;
    }

    /** Appends a span; false, appending nothing, when the block is full. */
    bool add (const PlaybackSpan& span) noexcept
    {
        if (numSpans >= maxSpans)
            return false;
        spans[(size_t) numSpans++] = span;
        return true;
    }
};
