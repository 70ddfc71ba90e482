// processBlock never waits for anything the message thread or the host may
// hold: the live editor's, the template manager's or a template's lock, the
// processor's callback lock, or standard output.
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <optional>
#include <thread>

using namespace swingloom::test;

namespace
{
    /** Calls processBlock on a thread of its own, as the host's audio thread
        does, for a number of blocks; whether they were all done within five
        seconds. Whatever blocks them is released by the caller afterwards. */
    class AudioThread
    {
    public:
        AudioThread (ProcessorHarness& harness, int blocks)
            : result (std::async (std::launch::async, [&harness, blocks]
              {
                  harness.processBlocks (blocks);
                  return noteOnSamples (harness).size();
              }))
        {
        }

        bool finishesInTime() { return result.wait_for (std::chrono::seconds (5)) == std::future_status::ready; }
        size_t noteOns() { return result.get(); }

    private:
        std::future<size_t> result;
    };
}

TEST (AudioThreadWaitsForNothing, PlayingGoesOnWhileTheMessageThreadHoldsEveryLock)
{
    StdoutCapture quiet;
    ProcessorHarness harness;
    harness.prepare();
    auto& editor = *harness.processor->getLiveGrooveEditor();
    auto& manager = editor.getTemplateManager();
    auto* published = manager.getActiveForReading();
    auto* staging = manager.getStagingForWriting();

    bool finished = false;
    std::optional<AudioThread> audio;
    std::thread publisher;
    {
        // What an edit, an export, a state save or a paint holds at its longest,
        // and the lock JUCE's VST3 wrapper holds around the audio callback (the
        // audio thread here calls processBlock without it, so any wait for it
        // would be processBlock's own).
        const juce::ScopedLock editing (editor.getLock());
        const juce::ScopedLock publishedGroove (published->getLock());
        const juce::ScopedLock callback (harness.processor->getCallbackLock());

        // A publish on a third thread takes the manager's lock, hands the
        // staging groove over and then waits inside the lock for the published
        // template it copies into.
        const auto publications = manager.getPublicationCount();
        publisher = std::thread ([&manager] { manager.publish(); });
        for (int i = 0; manager.getPublicationCount() == publications && i < 5000; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_GT (manager.getPublicationCount(), publications) << "the publish never took the manager's lock";
        const juce::ScopedLock stagingGroove (staging->getLock());

        audio.emplace (harness, 11); // within the first step (6000 samples): one note
        finished = audio->finishesInTime();
    }
    publisher.join();

    EXPECT_TRUE (finished) << "the audio thread waited for a lock the message thread held";
    EXPECT_EQ (audio->noteOns(), 1u);
}

TEST (AudioThreadWaitsForNothing, ItsTraceNeverWaitsForStandardOutput)
{
    StdoutCapture capture;
    ProcessorHarness harness;
    harness.prepare();

    bool finished = false;
    std::optional<AudioThread> audio;
    {
        // Whoever writes to standard output holds its lock meanwhile; a slow
        // terminal or pipe holds it for as long as the write takes.
        ::flockfile (stdout);
        audio.emplace (harness, 1000); // the process-wide count passes a multiple of 1000
        finished = audio->finishesInTime();
        ::funlockfile (stdout);
    }

    EXPECT_TRUE (finished) << "the audio thread waited for standard output";
    audio->noteOns();
    EXPECT_TRUE (capture.finish().contains ("LiveGrooveEditor::generateMidiGrooveFromProcessor:\n"));
}
