// The editor window's lifetime against what the engine posts to it later.
// The window lives on the message thread only, but block notifications, posted
// change messages and timers outlive the call that caused them; this file is
// named as a concurrency test so that the sanitizer builds run it, and
// AddressSanitizer sees any message that reaches a dead panel.
#include "editor/EditorFixture.h"
#include "editor/ScopedRegistrations.h"

using namespace swingloom::test;

namespace
{
    /** What must never appear once the window is closed. */
    const char* const panelReactions[] = {
        "GrooveUI: Block created",
        "GrooveUI::changeListenerCallback triggered",
        "=== PROCESSOR CHANGE NOTIFICATION ===",
        "GrooveUI::updateParameterControls",
    };
}

TEST_F (EditorTest, ClosingTheWindowWithNotificationsPendingLeavesNothingToReachIt)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        if (editor == nullptr)
            openEditor();
        pumpMessages (20);

        // Both post work for the panel that arrives only after the window is closed.
        processor.getLiveGrooveEditor()->createGroupedBlock ({ 4 * round, 4 * round + 1 });
        processor.setActiveSteps (20 + round);
        closeEditor();

        const auto trace = traceOf ([] { pumpMessages (100); });
        for (const auto* reaction : panelReactions)
            EXPECT_FALSE (trace.contains (reaction)) << reaction;
        EXPECT_EQ (processor.getActiveSteps(), 20 + round);
    }

    // The closed panels left the live editor's slot empty.
    const auto trace = traceOf ([&] { processor.getLiveGrooveEditor()->createGroupedBlock ({ 30, 31 }); });
    EXPECT_TRUE (trace.contains ("WARNING: No block message listener registered!"));
}

TEST_F (EditorTest, AReopenedWindowReceivesItsOwnNotifications)
{
    closeEditor();
    openEditor();
    selectSteps ({ 12, 13 });
    panel().createGroupedBlockFromSelection();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));
}

TEST (ScopedRegistrations, AConstructorThatThrowsLeavesNoRegistrationBehind)
{
    ScratchHome scratch;
    StdoutCapture quiet;
    ProcessorHarness harness;
    auto& processor = *harness.processor;

    struct Recorder final : public juce::ChangeListener, public juce::MessageListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++broadcasts; }
        void handleMessage (const juce::Message&) override { ++blockMessages; }
        int broadcasts = 0, blockMessages = 0;
    } recorder;

    // An owner that registers part-way through its construction, then fails.
    struct Owner
    {
        Owner (TactwrightAudioProcessor& p, Recorder& r)
        {
            changes.attach (p, r);
            blocks.attach (p, r);
            throw std::runtime_error ("construction failed");
        }
        ScopedChangeListener changes;
        ScopedBlockMessageListener blocks;
    };

    EXPECT_THROW (Owner (processor, recorder), std::runtime_error);

    processor.sendSynchronousChangeMessage();
    processor.getLiveGrooveEditor()->createGroupedBlock ({ 0, 1 });
    pumpMessages (50);
    EXPECT_EQ (recorder.broadcasts, 0);
    EXPECT_EQ (recorder.blockMessages, 0);
}

TEST (ScopedRegistrations, LeavingTheBlockSlotKeepsANewerListener)
{
    ScratchHome scratch;
    StdoutCapture quiet;
    ProcessorHarness harness;
    auto& processor = *harness.processor;

    BlockListener older, newer;
    {
        ScopedBlockMessageListener first;
        first.attach (processor, older);
        ScopedBlockMessageListener second;
        second.attach (processor, newer);
        first.detach(); // the older one leaves after the newer one took the slot

        processor.getLiveGrooveEditor()->createGroupedBlock ({ 0, 1 });
        pumpMessages (50);
        EXPECT_TRUE (older.createdIds.empty());
        EXPECT_EQ (newer.createdIds.size(), 1u);
    }
}
