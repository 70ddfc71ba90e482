// Renders and exports a groove whose steps, grouped blocks and host values come
// from the fuzzer: block fields and sizes read from preset files may hold
// anything, and hosts may report any tempo, rate or position. Whatever they
// hold, every event lies inside its block, every note-on has a velocity of 1
// to 127, and no note is left hanging.
#include "model/GrooveTemplate.h"
#include "model/PendingNoteOffs.h"
#include "FuzzChecks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <limits>

namespace
{
    void require (bool condition, const char* what)
    {
        fuzzchecks::require (condition, "groove_rendering", what);
    }

    template <typename Value>
    Value anyNumber (FuzzedDataProvider& input)
    {
        switch (input.ConsumeIntegralInRange (0, 7))
        {
            case 0: return std::numeric_limits<Value>::quiet_NaN();
            case 1: return std::numeric_limits<Value>::infinity();
            case 2: return -std::numeric_limits<Value>::infinity();
            case 3: return input.ConsumeFloatingPoint<Value>();
            default: return input.ConsumeFloatingPointInRange<Value> (-2, 2);
        }
    }

    struct QuietLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static QuietLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);

    FuzzedDataProvider input (data, size);
    GrooveTemplate groove;
    groove.setTimingDivision (static_cast<Swingloom::TimingDivision> (input.ConsumeIntegralInRange (-2, 30)));
    groove.setNumBars (input.ConsumeIntegralInRange (-1, 9));
    groove.setActiveStepCount (input.ConsumeIntegral<int>());

    for (int i = input.ConsumeIntegralInRange (0, 32); --i >= 0;)
    {
        const int step = input.ConsumeIntegralInRange (-2, 600);
        groove.setStepVelocity (step, anyNumber<float> (input));
        groove.setStepTiming (step, anyNumber<float> (input));
        groove.setStepDuration (step, anyNumber<float> (input));
    }

    for (int i = input.ConsumeIntegralInRange (0, 6); --i >= 0;)
    {
        GroupedBlock block;
        block.startStep = input.ConsumeIntegralInRange (-4, 80);
        block.endStep = input.ConsumeBool() ? input.ConsumeIntegral<int>() : input.ConsumeIntegralInRange (-4, 80);
        block.subdivisions = input.ConsumeBool() ? input.ConsumeIntegral<int>() : input.ConsumeIntegralInRange (-2, 200);
        block.tension = anyNumber<float> (input);
        block.rotation = anyNumber<float> (input);
        block.velocity = anyNumber<float> (input);
        block.gate = anyNumber<float> (input) * 100.0f;
        block.fade = anyNumber<float> (input) * 100.0f;
        block.envelopeType = input.ConsumeIntegralInRange (-1, 6);
        block.id = 1000 + i;
        if (input.ConsumeBool())
            block.stepIndices = { input.ConsumeIntegral<int>(), input.ConsumeIntegral<int>() };
        groove.groupedBlocks.push_back (block); // as a preset reader might, overlaps included
    }

    auto pending = std::make_unique<PendingNoteOffs>();
    juce::MidiBuffer buffer;
    const int numSamples = input.ConsumeIntegralInRange (-8, 8192);
    const double bpm = input.ConsumeBool() ? anyNumber<double> (input) : input.ConsumeFloatingPointInRange (20.0, 300.0);
    const double rate = input.ConsumeBool() ? anyNumber<double> (input) : input.ConsumeFloatingPointInRange (8000.0, 192000.0);
    double position = input.ConsumeBool() ? anyNumber<double> (input) : input.ConsumeFloatingPointInRange (-8.0, 1.0e6);
    const int activeSteps = input.ConsumeIntegral<int>();

    fuzzchecks::SoundingNotes notes { "groove_rendering" };
    for (int block = 0; block < 4; ++block)
    {
        groove.generateMidiEvents (buffer, numSamples, bpm, rate, position, activeSteps, *pending);
        notes.follow (buffer, numSamples);
        position += numSamples / (rate * 60.0 / bpm) * 4.0;
    }

    // The transport stops: whatever still sounds ends in the next block.
    buffer.clear();
    pending->flush (buffer, 0);
    notes.follow (buffer, 1);
    require (! notes.any() && pending->getNumSounding() == 0, "a note left hanging");

    groove.createMidiSequence (input.ConsumeIntegral<int>(), input.ConsumeIntegral<int>());
    return 0;
}
