#include "model/GrooveCommand.h"
#include "model/GrooveTemplateManager.h"
#include "model/PublishedGroove.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <tuple>

using swingloom::test::PublishedSteps;
using swingloom::test::StdoutCapture;

namespace
{
    /** Stands in for a humanisation pass: new velocities and timings that become the baseline. */
    void humanise (GrooveTemplate& groove)
    {
        {
            const juce::ScopedLock sl (groove.getLock());
            for (size_t i = 0; i < groove.stepVelocities.size(); ++i)
            {
                groove.stepVelocities[i] = 0.5f + 0.01f * static_cast<float> (i % 40);
                groove.stepTimings[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 0.001f * static_cast<float> (i % 9);
            }
        }
        groove.saveUnmodulatedTimings();
        groove.applyTimingModulationFromUnmodulated (0.4f, 0.0f); // as the live parameters would
    }
}

TEST (GrooveCommand, DescriptionsAndTypes)
{
    StdoutCapture quiet;
    GrooveTemplateManager manager;

    EXPECT_EQ (StepChangeCommand (manager, 0, 1.0f, 0.0f).getDescription(), "Change Step 0 Properties");
    EXPECT_EQ (StepChangeCommand (manager, 5, 1.0f, 0.0f).getDescription(), "Change Step 5 Properties");
    EXPECT_EQ (StepChangeCommand (manager, 5, 1.0f, 0.0f).getCommandType(), 0);

    const InfectifyCommand infectify (manager, std::make_unique<GrooveTemplate>(), 15, 45, 0.4f);
    EXPECT_EQ (infectify.getDescription(), "Infectify Groove (15-45 samples, 40.0% intensity)");
    EXPECT_EQ (infectify.getCommandType(), 4);
}

TEST (GrooveCommand, AStepIsRestoredWithItsUnmodulatedTimingAndBaselineVelocity)
{
    StdoutCapture quiet;
    GrooveTemplateManager manager;
    auto& staging = *manager.getStagingForWriting();
    {
        const juce::ScopedLock sl (staging.getLock());
        staging.stepVelocities[3] = 0.5f;
        staging.stepTimings[3] = 0.2f;
        staging.unmodulatedTimings[3] = 0.1f;
        staging.unmodulatedVelocities[3] = 0.6f;
    }

    StepChangeCommand command (manager, 3, 1.0f, 0.3f);
    ASSERT_TRUE (command.perform());
    {
        const juce::ScopedLock sl (staging.getLock());
        EXPECT_EQ (staging.stepVelocities[3], 1.0f);
        EXPECT_EQ (staging.stepTimings[3], 0.3f);
        EXPECT_EQ (staging.unmodulatedTimings[3], 0.3f); // later swing starts from the edit
        EXPECT_EQ (staging.unmodulatedVelocities[3], 0.6f);
    }

    ASSERT_TRUE (command.undo());
    {
        const juce::ScopedLock sl (staging.getLock());
        EXPECT_EQ (staging.stepVelocities[3], 0.5f);
        EXPECT_EQ (staging.stepTimings[3], 0.2f);
        EXPECT_EQ (staging.unmodulatedTimings[3], 0.1f);
        EXPECT_EQ (staging.unmodulatedVelocities[3], 0.6f);
    }

    // A redo writes into whatever template is staging by then.
    manager.publish();
    ASSERT_TRUE (command.perform());
    const auto& newStaging = *manager.getStagingForWriting();
    ASSERT_NE (&newStaging, &staging);
    EXPECT_EQ (newStaging.getStepVelocity (3), 1.0f);
    EXPECT_EQ (newStaging.getStepTiming (3), 0.3f);
}

TEST (GrooveCommand, InfectifyUndoAndRedoBringBackBothGroovesWhole)
{
    StdoutCapture quiet;
    GrooveTemplateManager manager;
    juce::UndoManager undoManager;

    auto& staging = *manager.getStagingForWriting();
    staging.setStepsPerBar (12);
    staging.setNumBars (3);
    manager.publish();
    const PublishedSteps original (manager);

    auto before = std::make_unique<GrooveTemplate>();
    *before = *manager.getStagingForWriting();
    humanise (*manager.getStagingForWriting());
    ASSERT_TRUE (undoManager.perform (new InfectifyCommand (manager, std::move (before), 15, 45, 0.4f)));
    manager.publish();
    const PublishedSteps humanised (manager);
    ASSERT_FALSE (humanised == original);

    // The groove is resized before the undo: the undo brings the old size back.
    manager.getStagingForWriting()->setStepsPerBar (16);
    manager.getStagingForWriting()->setNumBars (1);
    manager.publish();

    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE (undoManager.undo());
        manager.publish();
        EXPECT_TRUE (PublishedSteps (manager) == original);

        ASSERT_TRUE (undoManager.redo());
        manager.publish();
        EXPECT_TRUE (PublishedSteps (manager) == humanised);
    }
}

TEST (GrooveCommand, CopyingStepsLeavesEverythingElseOfTheDestination)
{
    StdoutCapture quiet;
    GrooveTemplate source, destination;
    source.setStepsPerBar (8);
    source.setStepVelocity (1, 0.25f);
    source.setName ("Source");
    destination.setName ("Destination");
    destination.setStepDuration (1, 0.75f);
    destination.setActiveStepCount (5);
    GroupedBlock block;
    block.startStep = 0;
    block.endStep = 3;
    destination.addGroupedBlock (block);

    InfectifyCommand::copyTemplateSteps (source, destination);

    EXPECT_EQ (destination.numSteps, 8);
    EXPECT_EQ (destination.stepVelocities.size(), 32u);
    EXPECT_EQ (destination.getStepVelocity (1), 0.25f);
    EXPECT_EQ (destination.getName(), "Destination");
    EXPECT_EQ (destination.getStepDuration (1), 0.75f);
    EXPECT_EQ (destination.getGroupedBlocks().size(), 1u);
    EXPECT_TRUE (destination.hasValidPattern());
}
