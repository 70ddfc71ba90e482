#pragma once

#include <JuceHeader.h>

#include <array>

/** The audio-thread side of note rendering: it writes one audio block's notes
    into the block's MIDI buffer in time order and keeps the note-offs that fall
    into later blocks, so every note lasts its full length whatever the block
    size. It belongs to whoever drives playback (one per processor), never to a
    groove template, so the notes still sounding survive a change of template.

    Rules it keeps for every MIDI channel and note number:
    - a note that is still sounding when a new note-on of the same channel and
      note arrives is ended at that same sample, before the new note-on (a synth
      would otherwise end the new note on the old note's note-off);
    - within one sample a note-off comes before the note-on that follows it.

    Fixed capacity, no allocation (writing into a juce::MidiBuffer allocates
    only when the buffer has not reserved enough room):
    - At most one note per channel and note number sounds at a time, so the
      store of sounding notes (16 × 128 entries) can never overflow.
    - One audio block takes at most maxNotesPerBlock notes; queueNote refuses
      any further note of that block, which is then not played at all (a note
      that never starts can never hang).

    Not thread-safe: used by one thread at a time (the audio thread). */
class PendingNoteOffs
{
public:
    static constexpr int maxNotesPerBlock = 2048;
    /** The most events one block can get from renderBlock (or flush): a
        note-on for every queued note, and a note-off for every note that
        sounded before the block and for every queued one. */
    static constexpr int maxEventsPerBlock = 2 * maxNotesPerBlock + 16 * 128;

    PendingNoteOffs() = default;

    /** Queues a note of the audio block being rendered. Sample positions count
        from the block's first sample: the note-on lies inside the block, the
        note-off anywhere from the note-on on (an earlier one is moved up to the
        note-on). Returns false, queuing nothing, when the block is full or the
        channel (1..16), note (0..127) or note-on sample (≥ 0) is invalid. */
    bool queueNote (int channel, int noteNumber, juce::uint8 velocity,
                    int noteOnSample, juce::int64 noteOffSample) noexcept;

    /** Ends the block of numSamples samples: writes the queued notes in time
        order and the note-offs that fall inside the block, keeps the later
        note-offs for the blocks that follow, and empties the queue. Call it
        with nothing queued for a block in which nothing is rendered (host MIDI
        passing through, say): sounding notes then still end on time. */
    void renderBlock (juce::MidiBuffer& buffer, int numSamples);

    /** Ends every sounding note now: writes its note-off at sampleOffset (at
        the note's own note-on when the buffer starts it later) and forgets it.
        For the transport stopping, a reset or a jump in the timeline. A change
        of template needs no flush: notes still sounding end on time, or at the
        next note-on of their channel and note, whichever template renders. */
    void flush (juce::MidiBuffer& buffer, int sampleOffset);

    /** Lengthens (or shortens) what is left of every note still sounding
        from earlier blocks by factor, then moves its end by shift samples
        (to the next block's first sample at the earliest), counted from the
        first sample of the next block rendered: the tempo changed, or where
        playback puts the host moved, and a note ends where it ends in the
        song. A factor outside 0.25..4 counts as 1, a shift that is not
        finite as 0; no note ends later than 2^53 samples on. */
    void stretchSoundingNotes (double factor, double shift = 0.0) noexcept;

    /** Ends every sounding note on the first sample of the next block rendered
        (renderBlock), before any note that block starts. For a jump in the
        timeline while the transport plays on: unlike flush, it needs no buffer,
        so it can be called before the next block's buffer is cleared. */
    void endSoundingNotesAtNextBlock() noexcept;

    /** Ends every note sounding at the given sample of the block being
        rendered: the notes of earlier blocks and the notes queued so far that
        start before it end there (or earlier, when they end earlier anyway).
        For the host's loop wrapping back inside the block: call it after the
        notes before the wrap are queued and before those after it. */
    void endSoundingNotesAt (int sample) noexcept;

    /** Notes whose note-off has not been written yet. */
    int getNumSounding() const noexcept { return numSounding; }

private:
    struct QueuedNote
    {
        juce::int64 noteOffSample;
        int noteOnSample;
        int order;
        juce::uint8 channel, noteNumber, velocity;
    };

    struct SoundingNote
    {
        juce::int64 noteOffSample; // counted from the first sample of the next block to render
        juce::uint8 channel, noteNumber;
    };

    int findSounding (int channel, int noteNumber) const noexcept;
    void removeSounding (int index) noexcept;
    static void writeNoteOff (juce::MidiBuffer&, const SoundingNote&, int sample);

    std::array<QueuedNote, maxNotesPerBlock> queued {};
    int numQueued = 0;
    std::array<SoundingNote, 16 * 128> sounding {};
    int numSounding = 0;

    JUCE_DECLARE_NON_COPYABLE (PendingNoteOffs)
};
