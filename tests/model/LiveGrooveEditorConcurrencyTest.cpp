/*
 * Stress-tests LiveGrooveEditor with an audio-like thread that generates MIDI blocks while the
 * main thread runs 6000 edits of every kind. It checks that each emitted event is a note-on or
 * note-off for note 36 on channel 1, positioned inside its block. makeSource builds three grooves
 * of different sizes and swings, each with one grouped block, for the loads; countFaultyEvents
 * checks each block. The threads share the editor, an atomic stop flag and an atomic block count.
 * events and faultyEvents are written only by the audio thread and are read after join.
 */
#include "model/LiveGrooveEditor.h"
#include "model/PlaybackTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace swingloom::test;

namespace
{
    std::unique_ptr<GrooveTemplate> makeSource (const char* name, int stepsPerBar, int bars, float swing)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        groove->setName (name);
        groove->setStepsPerBar (stepsPerBar);
        groove->setNumBars (bars);
        for (int step = 0; step < stepsPerBar * bars; ++step)
            groove->setStepVelocity (step, step % 5 == 4 ? 0.0f : 0.2f + 0.15f * static_cast<float> (step % 5));
        groove->applyTimingModulation (swing, 0.2f);

        GroupedBlock block;
        block.startStep = 2;
        block.endStep = 5;
        block.subdivisions = 5;
        block.tension = 0.3f;
        groove->addGroupedBlock (block);
        return groove;
    }

    /** One audio block's events as the host would get them: note 36 on channel 1, inside the block. */
    int countFaultyEvents (const juce::MidiBuffer& buffer, int numSamples)
    {
        int faulty = 0;
        for (const auto metadata : buffer)
        {
            const auto message = metadata.getMessage();
            // A position must lie in [0, numSamples); any other event counts as faulty.
            const bool inside = metadata.samplePosition >= 0 && metadata.samplePosition < numSamples;
            // A note-on with velocity 0 fails this check rather than passing as a note-off.
            const bool note = (message.isNoteOn() && message.getVelocity() >= 1 && message.getVelocity() <= 127)
                              || message.isNoteOff();
            if (! inside || ! note || message.getChannel() != 1 || message.getNoteNumber() != 36)
                ++faulty;
        }
        return faulty;
    }
}

// An audio-like thread renders 512-sample blocks without pause, ending the notes
// now and then as a transport stop would, while the message thread runs every
// kind of edit: live parameters, step edits, loads, undo and redo, grouped
// blocks, timing divisions and humanisation. Run under ThreadSanitizer and
// AddressSanitizer by ./test.sh.
TEST (LiveGrooveEditorConcurrency, PlaybackStaysCleanWhileEveryKindOfEditRuns)
{
    StdoutCapture quiet; // every edit traces

    LiveGrooveEditor editor;
    const std::unique_ptr<GrooveTemplate> sources[] = {
        makeSource ("Sixteenths", 16, 4, 0.0f),
        makeSource ("Triplets", 12, 2, 0.4f),
        makeSource ("Eighths", 8, 1, -0.3f),
    };

    constexpr int blockSize = 512;
    // 48000·60/120/4 = 6000 samples per sixteenth; each block's position is the running sample
    // count expressed in sixteenths.
    constexpr double samplesPerSixteenth = 48000.0 * 60.0 / 120.0 / 4.0;
    std::atomic<bool> editing { true };
    std::atomic<int> blocksRendered { 0 };
    int faultyEvents = 0;
    std::vector<NoteEvent> events;

    std::thread audio ([&]
    {
        juce::MidiBuffer buffer;
        buffer.ensureSize (8192);
        juce::int64 sample = 0;
        // Keeps rendering until editing has finished and at least 200 blocks exist, so the final
        // count check holds however quickly the edits end.
        for (int block = 0; editing.load() || block < 200; ++block)
        {
            editor.generateMidiGrooveFromProcessor (buffer, blockSize, 120.0, 48000.0,
                                                    static_cast<double> (sample) / samplesPerSixteenth);
            // Every 97th block ends the sounding notes at the block's last sample, as a transport
            // stop would.
            if (block % 97 == 96)
                editor.flushPendingNoteOffs (buffer, blockSize - 1);

            faultyEvents += countFaultyEvents (buffer, blockSize);
            appendEvents (buffer, sample, events);
            sample += blockSize;
            blocksRendered.store (block + 1);
        }

        buffer.clear();
        // Ends any notes still sounding, at sample 0 of an empty buffer, so that no note is left
        // open in events.
        editor.flushPendingNoteOffs (buffer, 0);
        appendEvents (buffer, sample, events);
    });

    for (int i = 0; i < 6000; ++i)
    {
        // amount runs from -1 to 1 in steps of 0.1; depth is fed 1 + amount, which reaches 0 and
        // 2.
        const float amount = static_cast<float> (i % 21 - 10) / 10.0f;
        const auto blocks = editor.getGroupedBlocks();
        // -1 when there are no blocks, so the block operations below also run on a missing id.
        const int firstBlock = blocks.empty() ? -1 : blocks.front().id;
        switch (i % 15)
        {
            case 0: editor.onSwingChanged (amount); break;
            case 1: editor.setSwingAmount (amount); break;
            case 2: editor.onBeatMagnetismChanged (amount); break;
            case 3: editor.onVelocityDepthChanged (1.0f + amount); break;
            case 4:
                editor.editStepWithUndo (i % 24, 0.1f + 0.001f * static_cast<float> (i % 900), amount * 0.4f);
                editor.editStepWithUndo ((i + 7) % 24, 1.0f, -amount * 0.4f);
                editor.commitEdit();
                break;
            case 5: editor.loadTemplate (*sources[(size_t) (i / 10) % 3]); break;
            case 6: editor.undo(); break;
            case 7: editor.redo(); break;
            // Requests from 1 to 70, beyond every source's step count (64, 24 and 8), so the clamp
            // is exercised.
            case 8: editor.setActiveStepCount (1 + i % 70); break;
            case 9:
            {
                // start runs from 0 to 44 in steps of 4; each block groups steps start, start+1
                // and start+3.
                const int start = (i / 15) % 12 * 4;
                editor.createGroupedBlock ({ start, start + 1, start + 3 });
                break;
            }
            case 10:
                editor.updateGroupedBlock (firstBlock, 1 + i % 40, amount, 0.5f + amount * 0.5f, 30.0f + (float) (i % 70),
                                           amount * 100.0f, i % 5);
                editor.updateGroupedBlock (firstBlock, 1 + i % 9, -amount, 0.25f, -1.0f);
                break;
            case 11:
                if ((i / 15) % 2 == 0)
                    editor.ungroupBlock (firstBlock);
                else
                    editor.deleteGroupedBlock (firstBlock);
                break;
            case 12:
                if ((i / 15) % 4 == 0)
                    editor.clearAllBlocks();
                // Cycles the division through the values 1 to 28.
                editor.setTimingParadigm (static_cast<Swingloom::TimingDivision> (1 + (i / 15) % 28));
                break;
            case 13: editor.applyEnhancedInfectify (15.0f, 8.0f, 10.0f, 0.15f, 0.2f, 0.15f, 0, 0.4f, (std::uint32_t) i); break;
            default:
                editor.setVelocityDepth (1.0f - amount * 0.5f);
                EXPECT_GE (editor.getActiveStepCount(), 1);
                EXPECT_LE (editor.getStepVelocity (i % 64), 1.0f);
                break;
        }
    }

    // Clearing the flag lets the audio loop stop once it has 200 blocks. join then orders the
    // audio thread's writes to faultyEvents and events before the checks read them.
    editing = false;
    audio.join();
    quiet.finish();

    EXPECT_GE (blocksRendered.load(), 200);
    EXPECT_EQ (faultyEvents, 0);
    const auto notes = pairNotes (events);
    // More than 100 paired notes shows that playback kept producing notes throughout the edits.
    EXPECT_GT (notes.size(), 100u);
}
