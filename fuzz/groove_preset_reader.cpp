// Reads arbitrary text as a ".groove" preset. Whatever the file holds, the
// groove that comes out must lie within the ranges the rest of the plug-in
// relies on, and writing it and reading it back must give the same groove.
#include "library/GroovePresetFormat.h"
#include "model/GrooveTemplate.h"
#include "FuzzChecks.h"

#include <cmath>

namespace
{
    // Ties every check to this fuzzer's name, so a failing check prints that name with its message
    // and aborts the run.
    void require (bool condition, const char* what)
    {
        fuzzchecks::require (condition, "groove_preset_reader", what);
    }

    using fuzzchecks::within;

    // Checks the ranges any groove read from any input must keep: its sizes, each step's values,
    // the global parameters and each grouped block. Everything is read under the groove's own
    // lock.
    void checkRanges (const GrooveTemplate& groove)
    {
        const juce::ScopedLock sl (groove.getLock());
        require (groove.numSteps >= 1 && groove.numSteps <= GrooveTemplate::maxStepsPerBar, "steps per bar");
        require (groove.numBars >= 1 && groove.numBars <= GrooveTemplate::maxBars, "bars");

        // The three step arrays must each hold one entry per step across all bars. For example, 16
        // steps over 2 bars gives a total of 32, so each array needs exactly 32 entries.
        const int total = groove.numSteps * groove.numBars;
        const auto size = static_cast<size_t> (total);
        require (groove.stepVelocities.size() == size && groove.stepTimings.size() == size
                     && groove.stepDurations.size() == size, "step arrays");
        // Any active count from 1 up to the whole groove is accepted.
        require (groove.activeStepCount >= 1 && groove.activeStepCount <= total, "active steps");
        // This range check treats the timing divisions as running in enum order from Quarters to
        // Polyrhythm4Over3.
        require (groove.timingDivision >= Swingloom::Quarters && groove.timingDivision <= Swingloom::Polyrhythm4Over3,
                 "timing division");

        // Timings may shift a step by at most 0.45 either way, and durations run from 0.1 to 1.0.
        // Because within also requires a finite value, NaN and infinities fail here.
        for (size_t i = 0; i < size; ++i)
            require (within (groove.stepVelocities[i], 0.0f, 1.0f) && within (groove.stepTimings[i], -0.45f, 0.45f)
                         && within (groove.stepDurations[i], 0.1f, 1.0f), "step values");

        // Only swingAmount has a range; velocityAmount and beatMagnetism just have to be finite.
        require (within (groove.swingAmount, 0.0f, 1.0f) && std::isfinite (groove.velocityAmount)
                     && std::isfinite (groove.beatMagnetism), "parameters");

        for (const auto& block : groove.groupedBlocks)
        {
            // The block's range is inclusive and must lie inside the whole groove. With a total of
            // 32 steps, endStep may be at most 31.
            require (block.startStep >= 0 && block.startStep <= block.endStep && block.endStep < total, "block range");
            require (block.subdivisions >= 1 && block.subdivisions <= GroupedBlock::maxSubdivisions, "subdivisions");
            require (within (block.tension, -1.0f, 1.0f) && within (block.rotation, 0.0f, 1.0f)
                         && within (block.velocity, 0.0f, 1.0f) && within (block.gate, 10.0f, 100.0f)
                         && within (block.fade, -100.0f, 100.0f), "block values");
            require (block.envelopeType >= Linear && block.envelopeType <= Power, "envelope type");
            // Member steps are checked against the whole groove, not against the block's own start
            // and end.
            for (const int step : block.stepIndices)
                require (step >= 0 && step < total, "member step");
        }
    }

    // Compares with exact equality, floats included, so the written text must reproduce every
    // value bit for bit.
    void checkSame (const GrooveTemplate& first, const GrooveTemplate& second)
    {
        // Both locks stay held for the whole comparison, always taken in the order first, then
        // second.
        const juce::ScopedLock a (first.getLock());
        const juce::ScopedLock b (second.getLock());
        require (first.name == second.name && first.category == second.category
                     && first.description == second.description, "texts after a round trip");
        require (first.numSteps == second.numSteps && first.numBars == second.numBars
                     && first.timingDivision == second.timingDivision
                     && first.activeStepCount == second.activeStepCount, "sizes after a round trip");
        require (first.stepVelocities == second.stepVelocities && first.stepTimings == second.stepTimings
                     && first.stepDurations == second.stepDurations, "steps after a round trip");
        require (first.swingAmount == second.swingAmount && first.velocityAmount == second.velocityAmount
                     && first.beatMagnetism == second.beatMagnetism, "parameters after a round trip");
        require (first.groupedBlocks.size() == second.groupedBlocks.size(), "blocks after a round trip");

        for (size_t i = 0; i < first.groupedBlocks.size(); ++i)
        {
            const auto& x = first.groupedBlocks[i];
            const auto& y = second.groupedBlocks[i];
            require (x.id == y.id && x.startStep == y.startStep && x.endStep == y.endStep
                         && x.subdivisions == y.subdivisions && x.tension == y.tension && x.rotation == y.rotation
                         && x.velocity == y.velocity && x.gate == y.gate && x.fade == y.fade
                         && x.envelopeType == y.envelopeType, "block fields after a round trip");
            // A file cannot tell an empty member list from none: the reader then takes the whole range.
            require (x.stepIndices.empty() || x.stepIndices == y.stepIndices, "member steps after a round trip");
        }
    }

    // Swallows log messages so that the reader's reports on bad input don't flood the fuzzer's
    // output.
    struct QuietLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The logger is static so that it outlives each call; it is installed again on every input.
    static QuietLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);

    // Decodes exactly size bytes, so the input needs no terminator. Text that doesn't parse is
    // skipped rather than treated as a failure.
    const auto document = GroovePresetFormat::parseDocument (
        juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size)));
    if (document == nullptr)
        return 0;

    GrooveTemplate groove;
    // The read-back below passes a different fallback name and category. The texts therefore
    // compare equal only if the written document carries the name and category itself.
    GroovePresetFormat::readDocument (*document, groove, "Fuzzed", "Fuzz Category");
    checkRanges (groove);

    // Through the text a file would hold, so that escaping and number formatting take part.
    const auto written = GroovePresetFormat::createFactoryDocument (groove)->toString();
    const auto reparsed = GroovePresetFormat::parseDocument (written);
    // Whatever the writer makes from a groove that passed the range checks must parse again.
    require (reparsed != nullptr, "written document does not parse");

    GrooveTemplate readBack;
    GroovePresetFormat::readDocument (*reparsed, readBack, "Other", "Other Category");
    checkSame (groove, readBack);
    return 0;
}
