#pragma once

#include "model/PlaybackTestSupport.h"
#include "processor/FakeMidiOutput.h"
#include "processor/TactwrightAudioProcessor.h"
#include "support/StepGridWindowFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace swingloom::test
{
    /** The host's transport as the test sets it: a position (or none), with a
        tempo (or none), a play state and a position in quarter notes. */
    class FakePlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! hasPosition)
                return {};

            PositionInfo info;
            info.setIsPlaying (playing);
            if (bpm.has_value())
                info.setBpm (*bpm);
            info.setPpqPosition (ppq);
            return info;
        }

        bool hasPosition = true;
        bool playing = true;
        std::optional<double> bpm = 120.0;
        double ppq = 0.0;
    };

    /** A processor on fake MIDI outputs, driven block by block the way a host
        drives it: the transport advances with every block while it plays, and
        every MIDI event handed back is collected at its absolute sample. */
    class ProcessorHarness
    {
    public:
        static constexpr double sampleRate = 48000.0;
        static constexpr int blockSize = 512;

        explicit ProcessorHarness (juce::StringArray deviceNames = {})
        {
            auto fake = std::make_unique<FakeMidiOutputDevices>();
            fake->names = std::move (deviceNames);
            devices = fake.get();
            processor = std::make_unique<TactwrightAudioProcessor> (std::move (fake));
            processor->setPlayHead (&playHead);
            midi.ensureSize (64 * 1024);
        }

        ~ProcessorHarness()
        {
            if (processor != nullptr) // a test may destroy it first, as a host does
                processor->setPlayHead (nullptr);
        }

        void prepare()
        {
            processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor->prepareToPlay (sampleRate, blockSize);
        }

        /** Processes one block holding the given incoming events; returns what
            the processor handed back. */
        const juce::MidiBuffer& processBlock (const juce::MidiBuffer& incoming = {})
        {
            // The transport runs at the reported tempo, or at 120 BPM when that is unusable.
            const double tempo = playHead.bpm.has_value() && std::isfinite (*playHead.bpm) && *playHead.bpm > 0.0
                                   ? *playHead.bpm : 120.0;
            const double samplesPerQuarter = sampleRate * 60.0 / tempo;
            if (playHead.playing)
                playHead.ppq = (double) samplePosition / samplesPerQuarter + startPpq;

            midi.clear();
            midi.addEvents (incoming, 0, -1, 0);
            processor->processBlock (audio, midi);

            for (const auto metadata : midi)
            {
                const auto message = metadata.getMessage();
                if (message.isNoteOnOrOff())
                    events.push_back ({ samplePosition + metadata.samplePosition, message.isNoteOn(),
                                        message.getVelocity(), message.getChannel(), message.getNoteNumber() });
            }

            samplePosition += blockSize;
            return midi;
        }

        void processBlocks (int count)
        {
            for (int i = 0; i < count; ++i)
                processBlock();
        }

        /** Blocks for this many samples of transport time (rounded up). */
        void processSamples (juce::int64 samples)
        {
            processBlocks ((int) ((samples + blockSize - 1) / blockSize));
        }

        FakeMidiOutputDevices* devices = nullptr;
        std::unique_ptr<TactwrightAudioProcessor> processor;
        FakePlayHead playHead;
        juce::AudioBuffer<float> audio { 2, blockSize };
        juce::MidiBuffer midi;
        juce::int64 samplePosition = 0;
        double startPpq = 0.0;
        std::vector<NoteEvent> events;
    };

    /** The note-ons of the processed blocks, by sample. */
    inline std::vector<juce::int64> noteOnSamples (const ProcessorHarness& harness)
    {
        std::vector<juce::int64> samples;
        for (const auto& event : harness.events)
            if (event.isNoteOn)
                samples.push_back (event.sample);
        return samples;
    }

    /** A tree wrapped the way the processor's host state is. */
    inline juce::MemoryBlock stateBlob (const juce::ValueTree& state)
    {
        juce::MemoryBlock blob;
        if (const auto xml = state.createXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        return blob;
    }

    /** The tree inside a saved host state; invalid when there is none. */
    inline juce::ValueTree stateTree (const juce::MemoryBlock& blob)
    {
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
            return juce::ValueTree::fromXml (*xml);
        return {};
    }

    inline void restore (TactwrightAudioProcessor& processor, const juce::MemoryBlock& blob)
    {
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    /** The published groove's steps per bar, bars, velocities and timings. */
    struct PublishedGroove
    {
        int stepsPerBar = 0, bars = 0;
        std::vector<float> velocities, timings;

        explicit PublishedGroove (const TactwrightAudioProcessor& processor)
        {
            const auto* groove = processor.getCurrentGroove();
            const juce::ScopedLock sl (groove->getLock());
            stepsPerBar = groove->numSteps;
            bars = groove->numBars;
            velocities = groove->stepVelocities;
            timings = groove->stepTimings;
        }
    };

    /** A listener that counts the broadcasts and reads the last change type. */
    struct ChangeRecorder final : public juce::ChangeListener
    {
        explicit ChangeRecorder (TactwrightAudioProcessor& p) : processor (p) { processor.addChangeListener (this); }
        ~ChangeRecorder() override { processor.removeChangeListener (this); }

        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            typesSeen.push_back (processor.lastChangeType.load());
        }

        TactwrightAudioProcessor& processor;
        std::vector<int> typesSeen;
    };

    /** Stores a groove of four bars on the division, with the given step
        values, in the processor's library under the name. */
    inline void storeGroove (TactwrightAudioProcessor& processor, const juce::String& name,
                             Swingloom::TimingDivision division, const std::function<float (int)>& velocity,
                             const std::function<float (int)>& timing = [] (int) { return 0.0f; })
    {
        GrooveTemplate groove;
        groove.setTimingDivision (division);
        const int total = Swingloom::getStepsPerBar (division) * 4;
        for (int step = 0; step < total; ++step)
        {
            groove.assignStepVelocity (step, velocity (step));
            groove.assignStepTiming (step, timing (step));
        }
        groove.saveUnmodulatedTimings();
        processor.getTemplateLibrary().saveTemplate (name, groove);
    }

    /** Stores "Accents" (1.0 on the beats, 0.6 on the other eighths, 0.25
        between) with a block of three subdivisions at velocity 0.9 over steps
        4 to 7, and loads it: at 200 % its quiet steps fall silent and its
        accents clip at full. */
    inline void loadAccentsWithABlock (TactwrightAudioProcessor& processor)
    {
        storeGroove (processor, "Accents", Swingloom::Sixteenths,
                     [] (int step) { return step % 4 == 0 ? 1.0f : step % 2 == 1 ? 0.25f : 0.6f; });
        GroupedBlock block;
        block.startStep = 4;
        block.endStep = 7;
        block.subdivisions = 3;
        block.velocity = 0.9f;
        block.stepIndices = { 4, 5, 6, 7 };
        processor.getTemplate ("Accents")->addGroupedBlock (block);
        ASSERT_TRUE (processor.loadTemplate ("Accents"));
    }
}
