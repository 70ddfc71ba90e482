#include "model/LiveGrooveEditor.h"
#include "model/PlaybackTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace swingloom::test;

namespace
{
    /** A 16 × 4 groove whose every step sounds at one velocity. */
    std::unique_ptr<GrooveTemplate> makeUniformGroove (const char* name, float velocity)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        groove->setName (name);
        for (int step = 0; step < 64; ++step)
            groove->setStepVelocity (step, velocity);
        return groove;
    }
}

// An audio-like thread renders blocks without pause while the message thread,
// thousands of times, publishes one of two grooves, exports the published one
// and so retires and destroys the frozen copies the audio thread has let go
// of. Every block must play one whole groove: its note-ons all share the
// velocity of one of the two. Run under ThreadSanitizer and AddressSanitizer
// by ./test.sh (a copy destroyed under the reader would be a use after free).
TEST (PlaybackHandoverConcurrency, EveryBlockPlaysOneWholePublishedGroove)
{
    StdoutCapture quiet; // every load traces

    LiveGrooveEditor editor;
    const auto soft = makeUniformGroove ("Soft", 0.5f);   // velocity 63
    const auto loud = makeUniformGroove ("Loud", 0.9f);   // velocity 114
    editor.loadTemplate (*soft);

    constexpr int blockSize = 24000; // four steps at 120 BPM and 48 kHz
    constexpr double samplesPerSixteenth = 48000.0 * 60.0 / 120.0 / 4.0;
    std::atomic<bool> publishing { true };
    std::atomic<int> blocksRendered { 0 };
    int mixedBlocks = 0;
    std::set<int> velocitiesHeard;

    std::thread audio ([&]
    {
        juce::MidiBuffer buffer;
        buffer.ensureSize (64 * 1024);
        juce::int64 sample = 0;
        for (int block = 0; publishing.load() || block < 100; ++block)
        {
            editor.generateMidiGrooveFromProcessor (buffer, blockSize, 120.0, 48000.0,
                                                    (double) sample / samplesPerSixteenth);
            std::set<int> velocities;
            for (const auto metadata : buffer)
                if (metadata.getMessage().isNoteOn())
                    velocities.insert (metadata.getMessage().getVelocity());
            mixedBlocks += velocities.size() > 1 ? 1 : 0;
            velocitiesHeard.insert (velocities.begin(), velocities.end());
            sample += blockSize;
            blocksRendered.store (block + 1);
        }
    });

    for (int i = 0; i < 3000; ++i)
    {
        editor.loadTemplate (i % 2 == 0 ? *loud : *soft);
        if (i % 3 == 0)
            if (auto* published = editor.getActiveGroove())
                EXPECT_GT (published->createMidiSequence (4, 16)->getNumEvents(), 0);
        if (i % 100 == 0)
        {
            // Let the audio thread hold a copy while later ones are published and retired.
            const int seen = blocksRendered.load();
            while (blocksRendered.load() < seen + 2)
                std::this_thread::yield();
        }
    }

    publishing = false;
    audio.join();

    EXPECT_EQ (mixedBlocks, 0);
    EXPECT_EQ (velocitiesHeard, (std::set<int> { 63, 114 }));
}
