#pragma once

// A step grid on a real processor, held by a stand-in for the main panel that
// groups selections through the processor and shows created blocks as the
// main panel does.
#include "processor/ProcessorTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"
#include "widgets/GrooveEditor.h"
#include "widgets/GroupedBlockControlPanel.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace swingloom::test
{
    /** The main panel as the grid sees it: it records what the grid asks of
        it, groups the grid's selection through the processor, and on a
        created block makes it the grid's active block, as the real panel does. */
    class FakeMainPanel final : public GrooveEditorHost, public juce::MessageListener
    {
    public:
        explicit FakeMainPanel (TactwrightAudioProcessor& p) : processor (p) { processor.setBlockMessageListener (this); }
        ~FakeMainPanel() override { processor.getLiveGrooveEditor()->removeBlockMessageListener (this); }

        void createGroupedBlockFromSelection() override
        {
            ++groupRequests;
            const std::vector<int> steps (grid->getSelectedSteps().begin(), grid->getSelectedSteps().end());
            if (steps.size() < 2)
                return;
            processor.handleBlockMessage (CreateBlockMessage (steps));
            grid->clearSelection();
        }

        void updateSelectionState (const std::vector<int>& steps) override { reportedSelections.push_back (steps); }
        void showBlockInMicrotimingPanel (const GroupedBlock& block) override { microtimingBlockId = block.id; }
        void clearMicrotimingPanel() override
        {
            microtimingBlockId = -1;
            ++microtimingClears;
        }

        void handleMessage (const juce::Message& message) override
        {
            if (const auto* created = dynamic_cast<const BlockCreatedMessage*> (&message))
                for (const auto& block : processor.getGroupedBlocks())
                    if (block.id == created->blockId)
                    {
                        grid->showActiveBlock (block);
                        showBlockInMicrotimingPanel (block);
                    }
        }

        TactwrightAudioProcessor& processor;
        GrooveEditor* grid = nullptr;
        int groupRequests = 0;
        int microtimingBlockId = -1;
        int microtimingClears = 0;
        std::vector<std::vector<int>> reportedSelections;
    };

    /** An 800 × 400 grid on a processor whose groove the test lays out. */
    class GrooveEditorTest : public ::testing::Test
    {
    protected:
        GrooveEditorTest()
        {
            harness.prepare();
            makeGrid();
        }

        /** A new grid, as the main panel builds one, at 800 × 400. */
        template <typename Grid = GrooveEditor>
        void makeGrid()
        {
            panel.grid = nullptr;
            grid.reset();
            grid = std::make_unique<Grid> (&processor);
            grid->setHost (&panel);
            panel.grid = grid.get();
            grid->setBounds (0, 0, 800, 400);
            grid->refreshDisplayCache();
        }

        /** Loads a 4-bar groove on the division with the given step values. */
        void loadGroove (const std::function<float (int)>& velocity,
                         const std::function<float (int)>& timing = [] (int) { return 0.0f; },
                         Swingloom::TimingDivision division = Swingloom::Sixteenths)
        {
            storeGroove (processor, "Test Groove", division, velocity, timing);
            ASSERT_TRUE (processor.loadTemplate ("Test Groove"));
            grid->refreshDisplayCache();
        }

        /** Groups the steps in the engine, as the main panel would, and delivers the notification. */
        int groupSteps (const std::vector<int>& steps)
        {
            const int id = processor.getLiveGrooveEditor()->createGroupedBlock (steps);
            pumpMessages (20);
            grid->refreshDisplayCache();
            return id;
        }

        /** The middle of a step's hit rectangle. */
        juce::Point<float> stepPoint (int step) const
        {
            const auto cache = grid->getDisplayCache();
            return cache.at ((size_t) step).hitBounds.getCentre();
        }

        /** The middle of a block's bar. */
        juce::Point<float> blockPoint (int blockId) const
        {
            for (const auto& block : grid->getBlockDisplay())
                if (block.blockId == blockId)
                    return block.bar.getCentre();
            ADD_FAILURE() << "no block " << blockId;
            return {};
        }

        void clickStep (int step, const MouseOptions& options = {}) { click (*grid, stepPoint (step), options); }

        std::set<int> selection() const { return grid->getSelectedSteps(); }

        ScratchHome scratch;
        StdoutCapture quiet; // the engine and the grid trace every operation
        ProcessorHarness harness;
        TactwrightAudioProcessor& processor = *harness.processor;
        FakeMainPanel panel { processor };
        std::unique_ptr<GrooveEditor> grid;
    };
}
