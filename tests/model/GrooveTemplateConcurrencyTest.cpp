#include "model/PlaybackTestSupport.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <thread>

using namespace swingloom::test;

namespace
{
    std::unique_ptr<GrooveTemplate> shapedGroove (Swingloom::TimingDivision division, int bars, float swing)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        groove->setTimingDivision (division);
        groove->setNumBars (bars);
        groove->applyTimingModulation (swing, 0.3f);
        GroupedBlock block;
        block.startStep = 2;
        block.endStep = 5;
        block.subdivisions = 7;
        block.tension = 0.4f;
        block.id = 1000;
        groove->addGroupedBlock (block);
        return groove;
    }
}

// The audio thread renders the published template under its lock while the
// message thread copies other templates into it and copies it out again, as
// publishing does. Run under ThreadSanitizer by ./test.sh.
TEST (GrooveTemplateConcurrency, RenderingWhileTemplatesAreCopiedInAndOut)
{
    StdoutCapture quiet; // copies trace every time

    GrooveTemplate published;
    GrooveTemplate staging;
    const auto straight = shapedGroove (Swingloom::Sixteenths, 4, 0.0f);
    const auto triplets = shapedGroove (Swingloom::EighthTriplets, 2, 0.5f);
    std::atomic<bool> editing { true };
    std::atomic<int> blocksRendered { 0 };

    std::vector<NoteEvent> events;
    std::thread audio ([&]
    {
        auto pending = std::make_unique<PendingNoteOffs>();
        juce::MidiBuffer buffer;
        buffer.ensureSize (4096);
        constexpr int blockSize = 256;
        juce::int64 sample = 0;
        while (editing.load() || blocksRendered.load() < 200)
        {
            published.generateMidiEvents (buffer, blockSize, 140.0, 48000.0,
                                          static_cast<double> (sample) / (48000.0 * 60.0 / 140.0 / 4.0),
                                          published.getActiveStepCount(), *pending);
            appendEvents (buffer, sample, events);
            sample += blockSize;
            blocksRendered.fetch_add (1);
        }
        buffer.clear(); // still holds the last block, which is already counted
        pending->flush (buffer, 0);
        appendEvents (buffer, sample, events);
    });

    for (int i = 0; i < 300; ++i)
    {
        published = (i % 2 == 0) ? *triplets : *straight;
        staging = published;
        staging.setStepVelocity (i % 48, 0.3f);
        staging.applyDepthScaling (1.2f);
        const auto copy = published.clone();
        const auto sequence = published.createMidiSequence (2, 16);
        EXPECT_GT (sequence->getNumEvents(), 0);
        published = staging;
    }
    editing = false;
    audio.join();
    quiet.finish();

    EXPECT_GE (blocksRendered.load(), 200);
    const auto notes = pairNotes (events);
    EXPECT_GT (notes.size(), 0u);
}

// Publishing copies the two buffers into each other by turns; copies in both
// directions at once must neither deadlock nor tear a template.
TEST (GrooveTemplateConcurrency, CopiesInOppositeDirectionsAtOnce)
{
    StdoutCapture quiet;

    const auto first = shapedGroove (Swingloom::Sixteenths, 4, 0.2f);
    const auto second = shapedGroove (Swingloom::SixteenthTriplets, 3, -0.3f);

    const auto copyBackAndForth = [] (GrooveTemplate& from, GrooveTemplate& to)
    {
        for (int i = 0; i < 300; ++i)
        {
            to = from;
            const juce::ScopedLock sl (to.getLock());
            EXPECT_EQ (to.stepVelocities.size(), static_cast<size_t> (to.numSteps * to.numBars));
        }
    };

    std::thread forth ([&] { copyBackAndForth (*first, *second); });
    std::thread back ([&] { copyBackAndForth (*second, *first); });
    forth.join();
    back.join();
    quiet.finish();

    EXPECT_TRUE (first->hasValidPattern());
    EXPECT_TRUE (second->hasValidPattern());
}
