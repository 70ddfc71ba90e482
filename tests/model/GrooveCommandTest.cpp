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

    EXPECT_EQ (StepChangeCommand (manager, { { 0, 1.0f, 0.0f } }).getDescription(), "Change Step 0 Properties");
    EXPECT_EQ (StepChangeCommand (manager, { { 5, 1.0f, 0.0f } }).getDescription(), "Change Step 5 Properties");
    EXPECT_EQ (StepChangeCommand (manager, { { 5, 1.0f, 0.0f } }).getCommandType(), 0);
    EXPECT_EQ (StepChangeCommand (manager, { { 5, 1.0f, 0.0f }, { 9, 0.5f, 0.0f } }).getDescription(), "Change 2 Steps");

    const InfectifyCommand infectify (manager, std::make_unique<GrooveTemplate>(), 15, 45, 0.4f);
    EXPECT_EQ (infectify.getDescription(), "Infectify Groove (15-45 samples, 40.0% intensity)");
    EXPECT_EQ (infectify.getCommandType(), 4);

    const TimingDivisionCommand division (manager, std::make_unique<GrooveTemplate>(), Swingloom::EighthTriplets);
    EXPECT_EQ (division.getDescription(), "Change Timing Division to 1/8 Triplets");
    EXPECT_EQ (division.getCommandType(), 5);
}

TEST (GrooveCommand, AStepIsRestoredToItsBaseValues)
{
    StdoutCapture quiet;
    GrooveTemplateManager manager;
    auto& staging = *manager.getStagingForWriting();
    {
        // Shown values that the live parameters made of the base values.
        const juce::ScopedLock sl (staging.getLock());
        staging.stepVelocities[3] = 0.5f;
        staging.stepTimings[3] = 0.2f;
        staging.unmodulatedTimings[3] = 0.1f;
        staging.unmodulatedVelocities[3] = 0.6f;
    }

    StepChangeCommand command (manager, { { 3, 1.0f, 0.3f } });
    ASSERT_TRUE (command.perform());
    {
        // The edit is the step's new base: the live parameters apply on top of it.
        const juce::ScopedLock sl (staging.getLock());
        EXPECT_EQ (staging.stepVelocities[3], 1.0f);
        EXPECT_EQ (staging.stepTimings[3], 0.3f);
        EXPECT_EQ (staging.unmodulatedTimings[3], 0.3f);
        EXPECT_EQ (staging.unmodulatedVelocities[3], 1.0f);
    }

    // The undo brings the base values back and shows them; applying the live
    // parameters of the moment is the live editor's part.
    ASSERT_TRUE (command.undo());
    {
        const juce::ScopedLock sl (staging.getLock());
        EXPECT_EQ (staging.stepVelocities[3], 0.6f);
        EXPECT_EQ (staging.stepTimings[3], 0.1f);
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

    // Under a velocity pattern the shown velocity is the pattern's, not a baseline's.
    manager.getStagingForWriting()->setVelocityPatternID ("Pattern");
    StepChangeCommand underPattern (manager, { { 7, 0.9f, 0.0f } });
    ASSERT_TRUE (underPattern.perform());
    ASSERT_TRUE (underPattern.undo());
    EXPECT_EQ (manager.getStagingForWriting()->getStepVelocity (7), 0.8f);
}

TEST (GrooveCommand, SnapshotUndoAndRedoBringBackBothGroovesWithTheirGrids)
{
    StdoutCapture quiet;
    GrooveTemplateManager manager;
    juce::UndoManager undoManager;

    auto& staging = *manager.getStagingForWriting();
    staging.setTimingDivision (Swingloom::EighthTriplets);
    staging.setNumBars (3);
    manager.publish();
    const PublishedSteps original (manager);

    auto before = std::make_unique<GrooveTemplate>();
    *before = *manager.getStagingForWriting();
    humanise (*manager.getStagingForWriting());
    ASSERT_TRUE (undoManager.perform (new InfectifyCommand (manager, std::move (before), 15, 45, 0.4f)));
    manager.publish();
    ASSERT_FALSE (PublishedSteps (manager) == original);

    // What a redo shows before the live editor applies the live parameters again.
    GrooveTemplate humanisedBase;
    humanisedBase = *manager.getActiveForReading();
    humanisedBase.restoreUnmodulatedValues();
    const PublishedSteps humanised (humanisedBase);

    // The groove is laid out on another grid before the undo: the undo brings the
    // old size back, and the grid those steps were made on.
    manager.getStagingForWriting()->setTimingDivision (Swingloom::Sixteenths);
    manager.getStagingForWriting()->setNumBars (1);
    manager.publish();

    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE (undoManager.undo());
        manager.publish();
        EXPECT_TRUE (PublishedSteps (manager) == original);
        EXPECT_EQ (manager.getActiveForReading()->getTimingDivision(), Swingloom::EighthTriplets);

        ASSERT_TRUE (undoManager.redo());
        manager.publish();
        EXPECT_TRUE (PublishedSteps (manager) == humanised);
        EXPECT_EQ (manager.getActiveForReading()->getTimingDivision(), Swingloom::EighthTriplets);
    }

    // A division change also takes its active steps back and forth.
    auto beforeSwitch = std::make_unique<GrooveTemplate>();
    *beforeSwitch = *manager.getStagingForWriting();
    manager.getStagingForWriting()->setTimingDivision (Swingloom::Quarters);
    manager.getStagingForWriting()->setActiveStepCount (3);
    ASSERT_TRUE (undoManager.perform (new TimingDivisionCommand (manager, std::move (beforeSwitch), Swingloom::Quarters)));
    manager.publish();

    ASSERT_TRUE (undoManager.undo());
    manager.publish();
    EXPECT_EQ (manager.getActiveForReading()->getTimingDivision(), Swingloom::EighthTriplets);
    EXPECT_EQ (PublishedSteps (manager).activeSteps, 36);
    ASSERT_TRUE (undoManager.redo());
    manager.publish();
    EXPECT_EQ (manager.getActiveForReading()->getTimingDivision(), Swingloom::Quarters);
    EXPECT_EQ (PublishedSteps (manager).stepsPerBar, 4);
    EXPECT_EQ (PublishedSteps (manager).activeSteps, 3);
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
