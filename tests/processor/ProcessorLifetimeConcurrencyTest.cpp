// A VST3 host on Linux runs the plug-in's message loop on a thread of its own
// while it creates, prepares and destroys instances on its main thread: a
// posted call or one-shot may be running on the message thread at the very
// moment its processor is destroyed.
#include "processor/LifetimeGuard.h"
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

using namespace swingloom::test;

namespace
{
    /** Makes a thread of its own JUCE's message thread and runs the message
        loop there until destroyed; then hands the message thread back to the
        thread that created it. */
    class FakeMessageThread
    {
    public:
        FakeMessageThread()
        {
            thread = std::thread ([this]
            {
                auto* messageManager = juce::MessageManager::getInstance();
                messageManager->setCurrentThreadAsMessageThread();
                running = true;
                while (! stopping)
                    messageManager->runDispatchLoopUntil (5);
                // Whatever is still queued is delivered on the test thread later.
            });
            while (! running)
                std::this_thread::yield();
        }

        ~FakeMessageThread()
        {
            stopping = true;
            thread.join();
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        }

    private:
        std::thread thread;
        std::atomic<bool> running { false }, stopping { false };
    };

    /** Waits until the message thread stops taking calls (it is stuck in
        one), up to the timeout; false when it never does. A call posted here
        that has not run after 200 ms counts as stuck. */
    bool waitUntilTheMessageThreadIsStuck (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            auto ran = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([ran] { *ran = true; });
            const auto posted = juce::Time::getMillisecondCounter();
            while (! *ran && juce::Time::getMillisecondCounter() < posted + 200)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            if (! *ran)
                return true;
        }
        return false;
    }

    /** An object that owns a guard, as the processor does. */
    struct Guarded
    {
        explicit Guarded (std::atomic<bool>& destroyedFlag) : destroyed (destroyedFlag) {}
        ~Guarded()
        {
            guard.revoke();
            destroyed = true;
        }

        LifetimeGuard<Guarded> guard { *this };
        std::vector<int> values { 1, 2, 3 };
        std::atomic<bool>& destroyed;
    };
}

TEST (LifetimeGuardConcurrency, DestructionWaitsForAPinnedCallAndLaterCallsFindNothing)
{
    std::atomic<bool> destroyed { false }, pinned { false }, destroying { false };
    std::atomic<bool> finishedBeforeDestruction { false };
    auto* object = new Guarded (destroyed);
    const auto reference = object->guard.reference();

    std::thread caller ([&]
    {
        if (const auto pin = reference.lock())
        {
            pinned = true;
            while (! destroying)
                std::this_thread::yield();
            // The destructor has been called by now: the object must still be whole.
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            pin->values.push_back (4);
            finishedBeforeDestruction = ! destroyed;
        }
    });

    while (! pinned)
        std::this_thread::yield();
    destroying = true;
    delete object;
    caller.join();

    EXPECT_TRUE (finishedBeforeDestruction);
    EXPECT_FALSE (reference.lock());
}

TEST (ProcessorLifetimeConcurrency, TheHostDestroysAnInstanceWhileItsDiagnosticReportRuns)
{
    StdoutCapture capture;
    {
        FakeMessageThread messageThread;
        auto processor = std::make_unique<TactwrightAudioProcessor> (std::make_unique<FakeMidiOutputDevices>());
        TactwrightAudioProcessor::forgetDiagnosticReportScheduleForTests();
        {
            // The report, due a second after prepareToPlay, starts on the
            // message thread and then waits here for the library.
            const juce::ScopedLock holdingTheLibrary (processor->getTemplateLibrary().getLock());
            processor->prepareToPlay (48000.0, 512);
            ASSERT_TRUE (waitUntilTheMessageThreadIsStuck (5000));
        }
        // The report goes on reading the library while the host destroys the instance.
        processor.reset();
    }
    pumpMessages (50);

    const auto output = capture.finish();
    EXPECT_TRUE (output.contains ("=== SWINGLOOM DIAGNOSTIC REPORT ==="));
    EXPECT_TRUE (output.contains ("=== END DIAGNOSTIC REPORT ==="));
    EXPECT_LT (output.indexOf ("=== END DIAGNOSTIC REPORT ==="), output.indexOf ("=== PROCESSOR DESTRUCTOR CALLED ==="));
}

TEST (ProcessorLifetimeConcurrency, TheHostDestroysInstancesWhileTheMessageThreadRunsTheirCallbacks)
{
    ScratchHome scratch;
    // Something for the report's folder walk to read while the instance goes away.
    const auto grooves = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                             .getChildFile ("Swingloom").getChildFile ("MIDIGrooves");
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE (grooves.getChildFile ("Kit " + juce::String (i % 4)).getChildFile (juce::String (i) + ".mid").create());

    StdoutCapture capture;
    juce::Random random (20);
    {
        FakeMessageThread messageThread;

        // Each instance is prepared (arming the save gate and, here every time,
        // the diagnostic report, both a second later), posts change messages to
        // the message thread and is destroyed at once or around the time its
        // one-shots fire.
        struct Instance
        {
            std::unique_ptr<TactwrightAudioProcessor> processor;
            juce::uint32 destroyAt;
        };
        std::deque<Instance> alive;

        const auto end = juce::Time::getMillisecondCounter() + 2000;
        while (juce::Time::getMillisecondCounter() < end || ! alive.empty())
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now < end)
            {
                auto processor = std::make_unique<TactwrightAudioProcessor> (std::make_unique<FakeMidiOutputDevices>());
                processor->setRateAndBufferSizeDetails (48000.0, 512);
                TactwrightAudioProcessor::forgetDiagnosticReportScheduleForTests();
                processor->prepareToPlay (48000.0, 512);
                for (int i = 0; i < 10; ++i)
                {
                    processor->sendPatternModifiedAsync();
                    processor->sendGrooveChangeMessageToEditor (TemplateChanged);
                }

                const bool atOnce = random.nextInt (3) == 0;
                alive.push_back ({ std::move (processor),
                                   juce::Time::getMillisecondCounter() + (atOnce ? 0u : (juce::uint32) (950 + random.nextInt (150))) });
            }
            else
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            for (auto it = alive.begin(); it != alive.end();)
            {
                if (juce::Time::getMillisecondCounter() >= it->destroyAt)
                    it = alive.erase (it);
                else
                    ++it;
            }
        }
    }

    // Calls still queued when the fake thread stopped find nothing now.
    pumpMessages (200);
    const auto output = capture.finish();

    // The message thread did run the instances' calls and one-shots meanwhile.
    EXPECT_TRUE (output.contains ("Processor sending groove change message"));
    EXPECT_TRUE (output.contains ("=== SWINGLOOM DIAGNOSTIC REPORT ==="));
    EXPECT_TRUE (output.contains ("     Found 40 MIDI files\n"));
}
