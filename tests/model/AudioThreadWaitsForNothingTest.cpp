// The audio thread's part of the live editor never waits for anything the
// message thread may hold: the editor's, the manager's or a template's lock,
// or standard output.
#include "model/LiveGrooveEditor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <optional>

namespace
{
    constexpr int blockSize = 512;
    constexpr double samplesPerSixteenth = 48000.0 * 60.0 / 120.0 / 4.0;

    /** Renders blocks on a thread of its own; whether they were all done within
        five seconds. Whatever blocks them is released by the caller afterwards. */
    class AudioThread
    {
    public:
        AudioThread (LiveGrooveEditor& editor, int blocks)
            : result (std::async (std::launch::async, [&editor, blocks]
              {
                  juce::MidiBuffer buffer;
                  buffer.ensureSize (8192);
                  int noteOns = 0;
                  for (int block = 0; block < blocks; ++block)
                  {
                      editor.generateMidiGrooveFromProcessor (buffer, blockSize, 120.0, 48000.0,
                                                              block * blockSize / samplesPerSixteenth);
                      for (const auto metadata : buffer)
                          noteOns += metadata.getMessage().isNoteOn() ? 1 : 0;
                  }
                  return noteOns;
              }))
        {
        }

        bool finishesInTime() { return result.wait_for (std::chrono::seconds (5)) == std::future_status::ready; }
        int noteOns() { return result.get(); }

    private:
        std::future<int> result;
    };
}

TEST (AudioThreadWaitsForNothing, PlayingGoesOnWhileTheMessageThreadHoldsEveryLock)
{
    swingloom::test::StdoutCapture quiet;
    LiveGrooveEditor editor;
    auto& manager = editor.getTemplateManager();
    auto* published = manager.getActiveForReading();
    auto* staging = manager.getStagingForWriting();

    bool finished = false;
    std::optional<AudioThread> audio;
    {
        // What an edit, an export, a state save or a paint holds at its longest.
        const juce::ScopedLock editing (editor.getLock());
        const juce::ScopedLock publishedGroove (published->getLock());
        const juce::ScopedLock stagingGroove (staging->getLock());
        audio.emplace (editor, 11); // within the first step (6000 samples): one note
        finished = audio->finishesInTime();
    }

    EXPECT_TRUE (finished) << "the audio thread waited for a lock the message thread held";
    EXPECT_EQ (audio->noteOns(), 1);
}

TEST (AudioThreadWaitsForNothing, ItsTraceNeverWaitsForStandardOutput)
{
    swingloom::test::StdoutCapture capture;
    LiveGrooveEditor editor;

    bool finished = false;
    std::optional<AudioThread> audio;
    {
        // Whoever writes to standard output holds its lock meanwhile; a slow
        // terminal or pipe holds it for as long as the write takes.
        ::flockfile (stdout);
        audio.emplace (editor, 1000); // the process-wide count passes a multiple of 1000
        finished = audio->finishesInTime();
        ::funlockfile (stdout);
    }

    EXPECT_TRUE (finished) << "the audio thread waited for standard output";
    audio->noteOns();
    EXPECT_TRUE (capture.finish().contains ("LiveGrooveEditor::generateMidiGrooveFromProcessor:\n"));
}
