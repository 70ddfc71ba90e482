#pragma once

// Stand-ins for the editor window as the processor sees it: a window whose step
// grid a test can put in the middle of a drag, a processor that opens such a
// window, a listener for the live editor's block notifications, and a reader
// of the change types the processor traced.
#include "processor/FakeMidiOutput.h"
#include "processor/TactwrightAudioProcessor.h"

#include <vector>

namespace swingloom::test
{
    /** The change types the processor sent, in order, read from its trace. */
    inline std::vector<int> sentChangeTypes (const juce::String& trace)
    {
        static const juce::String marker = "=== Processor sending groove change message: Type=";
        std::vector<int> types;
        for (int at = trace.indexOf (marker); at >= 0; at = trace.indexOf (at + 1, marker))
            types.push_back (trace.substring (at + marker.length()).getIntValue());
        return types;
    }

    /** An editor window whose step grid the test drags. */
    class StepGridWindow final : public juce::AudioProcessorEditor, public StepGridDragState
    {
    public:
        explicit StepGridWindow (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}

        bool hasMainPanel() const override { return mainPanel; }
        bool isDragging() const override { return dragging; }

        bool mainPanel = true;
        bool dragging = false;
    };

    /** A processor whose editor window is a StepGridWindow, or (withGrid false)
        a plain window that reports no step grid. */
    class ProcessorWithWindow final : public TactwrightAudioProcessor
    {
    public:
        explicit ProcessorWithWindow (bool withGrid)
            : TactwrightAudioProcessor (std::make_unique<FakeMidiOutputDevices>()), reportsGrid (withGrid) {}

        juce::AudioProcessorEditor* createEditor() override
        {
            if (reportsGrid)
                return new StepGridWindow (*this);
            return new juce::GenericAudioProcessorEditor (*this);
        }

    private:
        const bool reportsGrid;
    };

    /** Collects the block notifications posted to it. */
    struct BlockListener final : public juce::MessageListener
    {
        void handleMessage (const juce::Message& message) override
        {
            if (const auto* created = dynamic_cast<const BlockCreatedMessage*> (&message))
                createdIds.push_back (created->blockId);
        }

        std::vector<int> createdIds;
    };
}
