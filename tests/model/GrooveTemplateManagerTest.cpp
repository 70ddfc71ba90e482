/*
 * Tests the double-buffered groove manager, which hands out one template for reading and another
 * for writing and swaps their roles on publish. The first test edits the staging buffer,
 * publishes, and checks that the buffers trade places and that the published content is copied
 * into the new staging buffer. The second breaks the staging buffer in four ways and checks that
 * publish logs an error and changes neither pointer. The third breaks one or both buffers and
 * checks which buffer getAnyAvailableGroove returns and what it prints.
 */
#include "model/GrooveTemplateManager.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

using swingloom::test::StdoutCapture;

TEST (GrooveTemplateManager, PublishMakesTheStagingTemplateActiveAndCopiesItBack)
{
    // Captures whatever the manager prints so the test output stays quiet; the captured text is
    // never read here.
    StdoutCapture quiet;
    GrooveTemplateManager manager;

    auto* first = manager.getActiveForReading();
    auto* second = manager.getStagingForWriting();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    ASSERT_NE (first, second);
    EXPECT_TRUE (manager.isActive (*first));
    // A new template holds 64 steps in all; the invalid cases below cut the step vectors short of
    // this count.
    EXPECT_EQ (first->numSteps * first->numBars, 64);

    second->setStepVelocity (5, 0.3f);
    second->setName ("Edited");
    manager.publish();

    EXPECT_EQ (manager.getActiveForReading(), second);
    // The old active buffer becomes staging, and the next two checks show it now holds the
    // published edit, so later edits start from what is live.
    EXPECT_EQ (manager.getStagingForWriting(), first);
    EXPECT_TRUE (manager.isActive (*second));
    EXPECT_FALSE (manager.isActive (*first));
    EXPECT_FLOAT_EQ (first->getStepVelocity (5), 0.3f);
    EXPECT_EQ (first->getName(), "Edited");

    // A publish without edits swaps again; both buffers stay equal.
    manager.publish();
    EXPECT_EQ (manager.getActiveForReading(), first);
    EXPECT_EQ (manager.getStagingForWriting(), second);
    EXPECT_FLOAT_EQ (first->getStepVelocity (5), 0.3f);
    EXPECT_FLOAT_EQ (second->getStepVelocity (5), 0.3f);
}

TEST (GrooveTemplateManager, AnInvalidStagingTemplateIsNotPublished)
{
    struct Case
    {
        const char* what;
        std::function<void (GrooveTemplate&)> breakIt;
    };
    // Each case breaks one thing hasValidPattern checks: a zero bar count, zero steps per bar, or
    // a step vector shorter than the 64 steps.
    const Case cases[] = {
        { "no bars", [] (GrooveTemplate& t) { t.numBars = 0; } },
        { "no steps per bar", [] (GrooveTemplate& t) { t.numSteps = 0; } },
        { "short velocities", [] (GrooveTemplate& t) { t.stepVelocities.resize (63); } },
        { "short timings", [] (GrooveTemplate& t) { t.stepTimings.resize (10); } },
    };

    StdoutCapture quiet;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GrooveTemplateManager manager;
        auto* active = manager.getActiveForReading();
        auto* staging = manager.getStagingForWriting();
        // Marks staging so the check below can show the active buffer never got this edit and
        // still holds the 0.8 a new template starts with.
        staging->setStepVelocity (0, 0.1f);
        {
            // The fields are written directly rather than through setters, so the template's lock
            // is taken by hand around the change.
            const juce::ScopedLock sl (staging->getLock());
            c.breakIt (*staging);
        }

        // A second capture inside the quiet one collects only what publish prints, which finish
        // then returns as text.
        StdoutCapture capture;
        manager.publish();
        const auto output = capture.finish();

        EXPECT_TRUE (output.contains ("ERROR: Cannot publish - staging template is null or invalid\n"));
        EXPECT_EQ (manager.getActiveForReading(), active);
        EXPECT_EQ (manager.getStagingForWriting(), staging);
        EXPECT_FLOAT_EQ (active->getStepVelocity (0), 0.8f);
        EXPECT_FALSE (staging->hasValidPattern());
    }
}

TEST (GrooveTemplateManager, AnyAvailableGrooveFallsBackToAValidBuffer)
{
    struct Case
    {
        const char* what;
        bool publishFirst;       // makes buffer B active
        bool breakA, breakB;
        char expected;           // 'A', 'B' or 0 for none
        const char* line;
    };
    // Buffer A is active at the start; a fallback line is printed only when the active buffer is
    // invalid and the other one is used.
    const Case cases[] = {
        { "valid active", false, false, false, 'A', nullptr },
        { "active B broken", true, false, true, 'A', "getAnyAvailableGroove: Using buffer A as fallback\n" },
        { "active A broken", false, true, false, 'B', "getAnyAvailableGroove: Using buffer B as fallback\n" },
        { "both broken", false, true, true, 0, "WARNING: getAnyAvailableGroove - no valid groove found in any buffer!\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StdoutCapture capture;
        GrooveTemplateManager manager;
        auto* bufferA = manager.getActiveForReading();
        auto* bufferB = manager.getStagingForWriting();
        // Publishing swaps the roles, so B becomes active and A becomes staging.
        if (c.publishFirst)
            manager.publish();

        // Setting numBars to 0 is enough to make a buffer invalid, as the "no bars" publish case
        // shows.
        for (auto [broken, buffer] : { std::pair { c.breakA, bufferA }, std::pair { c.breakB, bufferB } })
        {
            if (broken)
            {
                const juce::ScopedLock sl (buffer->getLock());
                buffer->numBars = 0;
            }
        }

        auto* found = manager.getAnyAvailableGroove();
        const auto output = capture.finish();

        // Expected is the active buffer when it is valid, the other buffer when only that one is
        // valid, and nullptr when neither is.
        EXPECT_EQ (found, c.expected == 'A' ? bufferA : c.expected == 'B' ? bufferB : nullptr);
        if (c.line != nullptr)
            EXPECT_TRUE (output.contains (c.line)) << output;
        else
            EXPECT_FALSE (output.contains ("getAnyAvailableGroove"));
    }
}
