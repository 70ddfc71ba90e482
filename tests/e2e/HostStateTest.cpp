// A project saved and reopened through the built bundle in the headless host:
// the plug-in comes back playing, showing and reshaping as it did.
#include "e2e/HostRunner.h"
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    /** A note-on as the host printed it or the processor handed it back. */
    struct NoteOn
    {
        juce::int64 sample;
        int velocity;

        bool operator== (const NoteOn& other) const { return sample == other.sample && velocity == other.velocity; }
    };

    std::ostream& operator<< (std::ostream& out, const NoteOn& n) { return out << n.sample << "@" << n.velocity; }

    /** The note-ons of a run's "EVENT <sample> note-on ... velocity=V" lines. */
    std::vector<NoteOn> noteOnsOf (const HostRun& run)
    {
        std::vector<NoteOn> notes;
        for (const auto& line : run.linesStartingWith ("EVENT "))
        {
            const auto words = juce::StringArray::fromTokens (line, " ", "");
            if (words[2] == "note-on")
                notes.push_back ({ words[1].getLargeIntValue(),
                                   line.fromLastOccurrenceOf ("velocity=", false, false).getIntValue() });
        }
        return notes;
    }

    /** The plug-in's state the run printed between STATE_XML_BEGIN and STATE_XML_END. */
    juce::ValueTree printedState (const HostRun& run)
    {
        const auto text = run.output.fromFirstOccurrenceOf ("STATE_XML_BEGIN", false, false)
                              .upToFirstOccurrenceOf ("STATE_XML_END", false, false);
        if (const auto xml = juce::XmlDocument::parse (text))
            return juce::ValueTree::fromXml (*xml);
        return {};
    }

    juce::String path (const juce::File& file) { return file.getFullPathName(); }
}

TEST (HostState, AReopenedProjectPlaysItsBlocksAndKnobsAsItDidWhenSaved)
{
    // A groove with a block, played at 200 % depth (the quiet steps silent,
    // the accents at full) and swung, with one step edited under the knobs.
    ScratchHome scratch;
    StdoutCapture quiet;
    ProcessorHarness saved;
    saved.prepare();
    auto& processor = *saved.processor;
    loadAccentsWithABlock (processor);
    processor.setSwingAmount (0.3f);
    processor.setVelocityDepth (2.0f);
    processor.editStep (10, 0.7f, 0.05f);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto crafted = scratch.temp().getChildFile ("saved-project.state");
    ASSERT_TRUE (crafted.replaceWithData (state.getData(), state.getSize()));

    // What the instance played before the project was closed.
    saved.processSamples (2 * 16 * 6000);
    std::vector<NoteOn> heard;
    for (const auto& event : saved.events)
        if (event.isNoteOn)
            heard.push_back ({ event.sample, event.velocity });
    quiet.finish();
    ASSERT_GT (heard.size(), 16u);

    // Opened in a host, saved with the host's project, and opened again in a new instance.
    const auto project = scratch.temp().getChildFile ("project.vst3state");
    const auto first = runHost ({ "--load-plugin-state=" + path (crafted), "--play-bars=2", "--save-state=" + path (project) });
    ASSERT_EQ (first.exitCode, 0) << first.output;
    const auto second = runHost ({ "--load-state=" + path (project), "--play-bars=2", "--print-state" });
    ASSERT_EQ (second.exitCode, 0) << second.output;

    EXPECT_EQ (noteOnsOf (first), heard);
    EXPECT_EQ (noteOnsOf (second), heard);

    // The knobs, the block and the unshaped groove come back, so later knob moves work as before.
    const auto reopened = printedState (second);
    ASSERT_TRUE (reopened.isValid()) << second.output;
    EXPECT_FLOAT_EQ ((float) reopened["velocityDepth"], 2.0f);
    EXPECT_FLOAT_EQ ((float) reopened["swingAmount"], 0.3f);
    EXPECT_FLOAT_EQ ((float) reopened["stepBaseVelocity_1"], 0.25f);
    EXPECT_FLOAT_EQ ((float) reopened["stepVelocity_1"], 0.0f); // as it played: silent at 200 %
    const auto group = reopened.getChildWithName ("GroupedBlocks").getChildWithName ("Group");
    ASSERT_TRUE (group.isValid()) << second.output;
    EXPECT_EQ ((int) group["startStep"], 4);
    EXPECT_EQ ((int) group["endStep"], 7);
    EXPECT_EQ ((int) group["subdivisions"], 3);
}
