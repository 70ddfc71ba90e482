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

namespace
{
    /** A look-and-feel under which laying out the active-steps slider fails
        once the panel has wired the slider up, which it does right before it
        registers with the processor: the panel's constructor then throws after
        registering, at its first layout. */
    struct FailingSliderLayout final : public juce::LookAndFeel_V4
    {
        juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override
        {
            if (auto* steps = dynamic_cast<ActiveStepsSlider*> (&slider); steps != nullptr && steps->onStepCountChanged)
                throw std::runtime_error ("the layout failed");
            return juce::LookAndFeel_V4::getSliderLayout (slider);
        }
    };

    /** A broadcast of each kind and a new block over the two steps from firstStep. */
    juce::String traceOfEverythingReachingListeners (TactwrightAudioProcessor& processor, int firstStep)
    {
        return traceOf ([&]
        {
            processor.sendSynchronousChangeMessage();
            processor.sendChangeMessage();
            processor.getLiveGrooveEditor()->createGroupedBlock ({ firstStep, firstStep + 1 });
            pumpMessages (50);
        });
    }
}

TEST (ScopedRegistrations, APanelOrWindowWhoseConstructorThrowsLeavesNoRegistrationBehind)
{
    ScratchHome scratch;
    StdoutCapture quiet;
    ProcessorHarness harness;
    auto& processor = *harness.processor;

    // What a constructor printed once it had registered, for broadcasts and for
    // block notifications.
    const juce::String panelListens = "  [OK] Registered as ChangeListener with processor for all updates\n";
    const juce::String panelTakesBlocks = "  [OK] Registered as BlockMessageListener with processor (forwarded to LiveGrooveEditor)\n";
    const juce::String windowListens = " Change listener added\n";

    // The main panel fails after registering for broadcasts and block notifications.
    {
        FailingSliderLayout failing;
        juce::LookAndFeel::setDefaultLookAndFeel (&failing);
        const auto built = traceOf ([&] { EXPECT_THROW (GrooveUI { processor }, std::runtime_error); });
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        EXPECT_TRUE (built.contains (panelListens)) << "the panel threw before it registered";
        EXPECT_TRUE (built.contains (panelTakesBlocks)) << "the panel threw before it registered";
    }
    auto trace = traceOfEverythingReachingListeners (processor, 0);
    EXPECT_FALSE (trace.contains ("GrooveUI::changeListenerCallback triggered")) << trace;
    EXPECT_TRUE (trace.contains ("WARNING: No block message listener registered!"));

    // The window fails after it and its panel registered: its first display
    // refresh reads a clock that fails.
    auto& throttle = RefreshThrottle::forGrooveDisplay();
    throttle.reset();
    throttle.setClock ([]() -> RefreshThrottle::TimePoint { throw std::runtime_error ("the clock failed"); });
    const auto built = traceOf ([&] { EXPECT_THROW (TactwrightEditor { processor }, std::runtime_error); });
    throttle.setClock (nullptr);
    for (const auto& registered : { panelListens, panelTakesBlocks, windowListens })
        EXPECT_TRUE (built.contains (registered)) << "the window threw before " << registered;
    throttle.reset();

    trace = traceOfEverythingReachingListeners (processor, 4);
    EXPECT_FALSE (trace.contains ("=== PROCESSOR CHANGE NOTIFICATION ===")) << trace;
    EXPECT_FALSE (trace.contains ("GrooveUI::changeListenerCallback triggered")) << trace;
    EXPECT_TRUE (trace.contains ("WARNING: No block message listener registered!"));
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
