#include "model/PlaybackTestSupport.h"

using namespace swingloom::test;

namespace
{
    struct Rendered
    {
        std::vector<NoteEvent> events;
        juce::int64 blockStart = 0;
    };

    void renderBlock (PendingNoteOffs& pending, Rendered& rendered, int numSamples)
    {
        juce::MidiBuffer buffer;
        pending.renderBlock (buffer, numSamples);
        appendEvents (buffer, rendered.blockStart, rendered.events);
        rendered.blockStart += numSamples;
    }
}

TEST (PendingNoteOffs, QueuedNotesComeOutInTimeOrderWithTheirNoteOffs)
{
    auto pending = std::make_unique<PendingNoteOffs>();
    Rendered rendered;
    ASSERT_TRUE (pending->queueNote (1, 38, 90, 300, 400));
    ASSERT_TRUE (pending->queueNote (1, 36, 100, 10, 2000)); // ends two blocks later
    ASSERT_TRUE (pending->queueNote (2, 36, 80, 20, 30));    // another channel: overlaps freely
    renderBlock (*pending, rendered, 512);
    EXPECT_EQ (pending->getNumSounding(), 1);
    renderBlock (*pending, rendered, 512);
    renderBlock (*pending, rendered, 1024);
    EXPECT_EQ (pending->getNumSounding(), 0);

    const auto notes = pairNotes (rendered.events);
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_EQ (notes[0].noteOn, 10);
    EXPECT_EQ (notes[0].noteOff, 2000);
    EXPECT_EQ (notes[0].velocity, 100);
    EXPECT_EQ (notes[1].noteOn, 20);
    EXPECT_EQ (notes[1].noteOff, 30);
    EXPECT_EQ (notes[2].noteOn, 300);
    EXPECT_EQ (notes[2].noteOff, 400);
}

TEST (PendingNoteOffs, ASoundingNoteEndsWhereTheNextOneOfItsKeyStarts)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, juce::int64>> notes; // note-on, note-off, queued in this order
        std::vector<std::pair<juce::int64, juce::int64>> expected;
    };
    const Case cases[] = {
        { "overlap", { { 0, 600 }, { 400, 900 } }, { { 0, 400 }, { 400, 900 } } },
        { "queued out of time order", { { 400, 900 }, { 0, 600 } }, { { 0, 400 }, { 400, 900 } } },
        { "note-off on the next note-on", { { 0, 400 }, { 400, 900 } }, { { 0, 400 }, { 400, 900 } } },
        { "two on one sample", { { 100, 500 }, { 100, 300 } }, { { 100, 100 }, { 100, 300 } } },
        { "zero length", { { 100, 100 }, { 200, 250 } }, { { 100, 100 }, { 200, 250 } } },
        { "note-off before note-on is moved up", { { 100, 50 } }, { { 100, 100 } } },
        { "previous block's note cut", { { 500, 2000 }, { 700, 800 } }, { { 500, 700 }, { 700, 800 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto pending = std::make_unique<PendingNoteOffs>();
        Rendered rendered;
        for (const auto& [on, off] : c.notes)
        {
            // A note-on beyond the first block goes into the block that holds it.
            while (on >= rendered.blockStart + 512)
                renderBlock (*pending, rendered, 512);
            ASSERT_TRUE (pending->queueNote (1, 36, 100, static_cast<int> (on - rendered.blockStart), off - rendered.blockStart));
        }
        for (int i = 0; i < 6; ++i)
            renderBlock (*pending, rendered, 512);

        const auto notes = pairNotes (rendered.events);
        ASSERT_EQ (notes.size(), c.expected.size());
        for (size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_EQ (notes[i].noteOn, c.expected[i].first);
            EXPECT_EQ (notes[i].noteOff, c.expected[i].second);
        }
    }
}

TEST (PendingNoteOffs, FlushEndsEverySoundingNoteButNeverBeforeItsNoteOn)
{
    auto pending = std::make_unique<PendingNoteOffs>();
    juce::MidiBuffer buffer;
    pending->queueNote (1, 36, 100, 0, 10000);
    pending->queueNote (3, 40, 100, 5, 20000);
    pending->renderBlock (buffer, 512);
    EXPECT_EQ (pending->getNumSounding(), 2);

    // Transport stopped: the next block ends everything at its first sample.
    juce::MidiBuffer stopped;
    pending->flush (stopped, 0);
    EXPECT_EQ (pending->getNumSounding(), 0);
    auto events = eventsOf (stopped);
    ASSERT_EQ (events.size(), 2u);
    for (const auto& event : events)
    {
        EXPECT_FALSE (event.isNoteOn);
        EXPECT_EQ (event.sample, 0);
    }

    // Flushed after the block's own notes: a note that starts later ends on its note-on.
    juce::MidiBuffer block;
    pending->queueNote (1, 36, 100, 300, 5000);
    pending->renderBlock (block, 512);
    pending->flush (block, 100);
    events = eventsOf (block);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_TRUE (events[0].isNoteOn);
    EXPECT_EQ (events[1].sample, 300);
    EXPECT_FALSE (events[1].isNoteOn);

    // Nothing more comes out afterwards.
    juce::MidiBuffer later;
    pending->renderBlock (later, 100000);
    EXPECT_TRUE (later.isEmpty());
}

TEST (PendingNoteOffs, RefusesInvalidNotesAndNotesBeyondTheBlocksCapacity)
{
    auto pending = std::make_unique<PendingNoteOffs>();
    EXPECT_FALSE (pending->queueNote (0, 36, 100, 0, 10));
    EXPECT_FALSE (pending->queueNote (17, 36, 100, 0, 10));
    EXPECT_FALSE (pending->queueNote (1, -1, 100, 0, 10));
    EXPECT_FALSE (pending->queueNote (1, 128, 100, 0, 10));
    EXPECT_FALSE (pending->queueNote (1, 36, 100, -1, 10));

    for (int i = 0; i < PendingNoteOffs::maxNotesPerBlock; ++i)
        ASSERT_TRUE (pending->queueNote (1 + i % 16, i % 128, 100, i % 512, i % 512 + 1000));
    EXPECT_FALSE (pending->queueNote (1, 36, 100, 0, 10));

    juce::MidiBuffer buffer;
    std::vector<NoteEvent> events;
    pending->renderBlock (buffer, 512);
    appendEvents (buffer, 0, events);
    juce::MidiBuffer next;
    pending->flush (next, 0);
    appendEvents (next, 512, events);

    // Every note that started has ended, and a refused note never started.
    const auto notes = pairNotes (events);
    EXPECT_EQ (notes.size(), static_cast<size_t> (PendingNoteOffs::maxNotesPerBlock));
    EXPECT_EQ (pending->getNumSounding(), 0);
}

TEST (PendingNoteOffs, NotesSoundingWhereTheHostsLoopWrapsEndThere)
{
    auto pending = std::make_unique<PendingNoteOffs>();
    Rendered rendered;
    ASSERT_TRUE (pending->queueNote (1, 36, 100, 100, 2000)); // still sounds in the next block
    renderBlock (*pending, rendered, 512);

    // The next block wraps at its sample 300: the notes before the wrap are
    // queued, the sounding ones end, then the notes after it are queued.
    ASSERT_TRUE (pending->queueNote (2, 36, 100, 50, 900));  // sounds across the wrap
    ASSERT_TRUE (pending->queueNote (3, 36, 100, 60, 200));  // ends before it anyway
    pending->endSoundingNotesAt (300);
    ASSERT_TRUE (pending->queueNote (4, 36, 100, 300, 700)); // starts on the wrap: full length
    renderBlock (*pending, rendered, 512);
    for (int i = 0; i < 2; ++i)
        renderBlock (*pending, rendered, 512);

    const auto notes = pairNotes (rendered.events);
    ASSERT_EQ (notes.size(), 4u);
    const std::pair<juce::int64, juce::int64> expected[] = { { 100, 812 }, { 562, 812 }, { 572, 712 }, { 812, 1212 } };
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].noteOn, expected[i].first) << "note " << i;
        EXPECT_EQ (notes[i].noteOff, expected[i].second) << "note " << i;
    }
}

TEST (PendingNoteOffs, WhatIsLeftOfASoundingNoteFollowsTheTempoAndTheSong)
{
    // A note of 5399 samples (0.9 of a step at 120 BPM) begins on sample 500
    // of a block of 512 that played at 120 BPM; the tempo fell to 110 BPM: what
    // is left of it, 5387 samples from the next block's start, lasts 120/110
    // times as long (5877), so that the note lasts about 0.9 of a step at 110.
    // Where the song lay further back than the block before thought (shift),
    // the note ends that much later; further on, sooner, but never before
    // the next block. Factors outside 0.25..4 (not a number, say) count as 1,
    // a shift that is not finite as 0.
    struct Case
    {
        double factor, shift;
        juce::int64 noteOff;
    };
    const Case cases[] = { { 120.0 / 110.0, 0.0, 512 + 5877 }, { 1.0, 0.0, 5899 }, { std::nan (""), 0.0, 5899 },
                           { 10.0, 0.0, 5899 }, { 1.0, 250.0, 6149 }, { 120.0 / 110.0, -100.0, 512 + 5777 },
                           { 1.0, -9000.0, 512 }, { 1.0, std::numeric_limits<double>::infinity(), 5899 },
                           { std::nan (""), 30.0, 5929 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.factor) + ", " + std::to_string (c.shift));
        auto pending = std::make_unique<PendingNoteOffs>();
        Rendered rendered;
        ASSERT_TRUE (pending->queueNote (1, 36, 100, 500, 500 + 5399));
        renderBlock (*pending, rendered, 512);
        pending->stretchSoundingNotes (c.factor, c.shift);
        for (int block = 0; block < 16; ++block)
            renderBlock (*pending, rendered, 512);

        const auto notes = pairNotes (rendered.events);
        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].noteOn, 500);
        EXPECT_EQ (notes[0].noteOff, c.noteOff);
    }
}
