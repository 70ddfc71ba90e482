#include "model/GrooveTemplate.h"

#include "model/PendingNoteOffs.h"
#include "model/UsableNumber.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <optional>

namespace
{
    using Swingloom::isUsable;

    // A step note lasts 0.9 step; the factor is the single-precision 0.9 (0.8999999761581421).
    constexpr double stepNoteLength = static_cast<double> (0.9f);

    /** A length in samples, truncated; never negative and bounded well inside 64 bits. */
    juce::int64 toSampleCount (double samples) noexcept
    {
        constexpr double limit = 1.0e18;
        if (! (samples > 0.0))
            return 0;
        return static_cast<juce::int64> (std::min (samples, limit));
    }

    /** Where one span of an audio block lies on the endlessly repeated loop of active steps. */
    struct LoopWindow
    {
        double start;               // the span's first sample, in sixteenths
        double loopLength;          // in sixteenths
        double firstIteration;      // the loop iteration before the one that holds the span's earliest note
        double samplesPerSixteenth;
        double fromOffset;          // in samples from start: notes due earlier sounded before the span
        double untilOffset;         // in samples from start: notes due from here on are not the span's
        int firstSample;            // of the audio block

        /** The sample of the audio block at which a loop position sounds: its
            first repetition that falls inside the span, on the span's first
            sample when it is due before it. One per span at most. */
        std::optional<int> findNoteOn (double positionInLoop) const noexcept
        {
            for (int k = 0; k < 4; ++k)
            {
                const double candidate = (firstIteration + k) * loopLength + positionInLoop;
                const double offset = (candidate - start) * samplesPerSixteenth + PlaybackSpan::sampleTolerance;
                if (offset >= fromOffset && offset < untilOffset)
                    return firstSample + static_cast<int> (std::max (0.0, std::floor (offset)));
            }
            return std::nullopt;
        }
    };

    /** A subdivision that starts within this many steps of the loop's end starts
        on it: far below any place an edit gives a subdivision, far above what
        rounding moves one by. */
    constexpr double loopEndTolerance = 1.0e-6;

    /** The latest a subdivision may start, as a fraction of its block. */
    constexpr double latestPosition = 0.999;

    /** The curve of a block: where subdivision i of n, evenly spaced, moves to. */
    class SubdivisionCurve
    {
    public:
        SubdivisionCurve (float tension, int envelopeType) noexcept
            : rises (tension > 0.0f), flat (std::abs (tension) <= 0.001f), type (envelopeType)
        {
            const float g = std::abs (tension);
            switch (type)
            {
                case SCurve: // a logistic curve, normalised to run from 0 to 1
                    gain = 2.0f + 18.0f * g;
                    low = sigmoid (-gain / 2.0f);
                    high = sigmoid (gain / 2.0f);
                    break;
                case Power:
                case Exponential: exponent = 1.0f + 4.0f * g; break;
                case Linear:      exponent = 1.0f + 0.5f * g; break;
                case Logarithmic: exponent = 1.0f / (1.0f + 2.0f * g); break;
                default:          exponent = 1.0f + 2.0f * g; break;
            }
        }

        /** On a flat curve exactly i / n (so that where a subdivision meets a
            step, a loop's end among them, it meets it exactly); on a bent one
            where the curve, in single precision, puts it. */
        double at (int i, int n) const noexcept
        {
            if (flat)
                return static_cast<double> (i) / n;
            return bend (static_cast<float> (i) / static_cast<float> (n));
        }

    private:
        float bend (float x) const noexcept
        {
            if (type == SCurve)
            {
                const float s = (sigmoid (gain * (x - 0.5f)) - low) / (high - low);
                return juce::jlimit (0.0f, 1.0f, rises ? s : 1.0f - s + x);
            }

            if (type == Power)
                return rises ? 1.0f - std::pow (1.0f - x, exponent) : std::pow (x, 1.0f / exponent);

            return rises ? std::pow (x, exponent) : 1.0f - std::pow (1.0f - x, exponent);
        }

        static float sigmoid (float z) noexcept { return 1.0f / (1.0f + std::exp (-z)); }

        bool rises, flat;
        int type;
        float exponent = 1.0f, gain = 0.0f, low = 0.0f, high = 1.0f;
    };

    /** Velocity ramp across the subdivisions: fade in percent, negative rises, positive falls. */
    float fadeFactor (float fade, int index, int count) noexcept
    {
        const auto i = static_cast<float> (index);
        const auto n = static_cast<float> (count);
        if (std::abs (fade) <= 0.001f)
            return 1.0f;
        if (fade < 0.0f)
        {
            const float amount = std::abs (fade) / 100.0f;
            return 1.0f - amount + amount * i / n;
        }
        return 1.0f - (fade / 100.0f) * i / n;
    }
}

//==============================================================================
int GrooveTemplate::toMidiVelocity (float velocity) noexcept
{
    const float scaled = velocity * 127.0f;
    if (! (scaled >= 1.0f)) // below 1, or not a number
        return 1;
    return scaled >= 127.0f ? 127 : static_cast<int> (scaled);
}

bool GrooveTemplate::isValidBlockRange (const GroupedBlock& block) noexcept
{
    return block.startStep >= 0 && block.endStep >= block.startStep;
}

bool GrooveTemplate::startsInsideLoop (const GroupedBlock& block, const SubdivisionEvent& event, int loopSteps) noexcept
{
    // One on the loop's end would sound on the pass's last sample, doubling the next pass's first note.
    const double stepCount = static_cast<double> (block.endStep) - block.startStep + 1.0;
    return block.startStep + stepCount * event.position < loopSteps - loopEndTolerance;
}

int GrooveTemplate::activeStepsToPlayLocked() const noexcept
{
    return activeStepCount >= 1 ? activeStepCount : totalSteps();
}

int GrooveTemplate::loopStepsLocked (int activeSteps) const noexcept
{
    const int stepsPerBar = Swingloom::getStepsPerBar (timingDivision);
    return static_cast<int> (std::min<juce::int64> ({ activeSteps, static_cast<juce::int64> (stepsPerBar) * numBars,
                                                      maxLoopSteps }));
}

std::vector<SubdivisionEvent> GrooveTemplate::calculateSubdivisionEvents (const GroupedBlock& block, double blockLength)
{
    SubdivisionEvents events;
    const int count = fillSubdivisionEvents (block, blockLength, events);
    return { events.begin(), events.begin() + count };
}

int GrooveTemplate::fillSubdivisionEvents (const GroupedBlock& block, double blockLength, SubdivisionEvents& events) noexcept
{
    // A count from a stored block may be anything: none below zero, at most what editing allows.
    const int count = juce::jlimit (0, GroupedBlock::maxSubdivisions, block.subdivisions);

    const SubdivisionCurve curve (block.tension, block.envelopeType);
    std::array<double, GroupedBlock::maxSubdivisions> sorted;
    for (int i = 0; i < count; ++i)
    {
        double r = std::fmod (curve.at (i, count) + block.rotation, 1.0);
        if (r < 0.0)
            r += 1.0;
        if (! (r >= 0.0)) // still negative, or not a number
            r = 0.0;
        r = std::min (r, latestPosition);

        events[(size_t) i].position = r;
        sorted[(size_t) i] = r;
    }
    std::sort (sorted.begin(), sorted.begin() + count);

    const float gateFactor = juce::jlimit (0.1f, 1.0f, block.gate / 100.0f);
    for (int i = 0; i < count; ++i)
    {
        auto& event = events[(size_t) i];
        event.velocity = fadeFactor (block.fade, i, count) * block.velocity;
        event.index = i;

        // A note lasts (by the gate) until the next subdivision in time, or the block's end:
        // the position after the first one within 0.0001 of this one.
        const auto end = sorted.begin() + count;
        const auto nearby = std::upper_bound (sorted.begin(), end, event.position - 0.0002);
        const auto same = std::find_if (nearby, end, [&] (double p) { return std::abs (p - event.position) < 0.0001; });
        const double next = same != end && same + 1 != end ? *(same + 1) : 1.0;

        event.length = std::max (1.0, (next - event.position) * blockLength * gateFactor);
    }
    return count;
}

//==============================================================================
void GrooveTemplate::generateMidiEvents (juce::MidiBuffer& buffer, int numSamples, double bpm, double sampleRate,
                                         double positionInSixteenths, int activeSteps,
                                         PendingNoteOffs& pendingNoteOffs)
{
    generateMidiEvents (buffer, numSamples, bpm, sampleRate, PlaybackBlock::whole (numSamples, positionInSixteenths),
                        activeSteps, pendingNoteOffs);
}

void GrooveTemplate::generateMidiEvents (juce::MidiBuffer& buffer, int numSamples, double bpm, double sampleRate,
                                         const PlaybackBlock& block, int activeSteps,
                                         PendingNoteOffs& pendingNoteOffs)
{
    const juce::ScopedLock sl (lock);
    renderMidiEventsLocked (buffer, numSamples, bpm, sampleRate, block, activeSteps, pendingNoteOffs);
}

void GrooveTemplate::renderMidiEventsLocked (juce::MidiBuffer& buffer, int numSamples, double bpm, double sampleRate,
                                             const PlaybackBlock& block, int activeSteps,
                                             PendingNoteOffs& pendingNoteOffs) const
{
    buffer.clear();

    if (numSamples <= 0)
        return;

    pendingNoteOffs.stretchSoundingNotes (block.soundingNotesStretch, block.soundingNotesShift);
    for (int i = 0; i < std::min (block.numSpans, PlaybackBlock::maxSpans); ++i)
    {
        // A span is kept inside the audio block, whatever the caller asked for.
        auto span = block.spans[(size_t) i];
        span.firstSample = juce::jlimit (0, numSamples, span.firstSample);
        span.numSamples = juce::jlimit (0, numSamples - span.firstSample, span.numSamples);

        if (span.endsSoundingNotes)
            pendingNoteOffs.endSoundingNotesAt (span.firstSample);
        if (span.numSamples > 0)
            queueNotesLocked (pendingNoteOffs, span, bpm, sampleRate, activeSteps);
    }

    // Also when nothing was queued: notes of earlier blocks end on time.
    pendingNoteOffs.renderBlock (buffer, numSamples);
}

void GrooveTemplate::queueNotesLocked (PendingNoteOffs& notes, const PlaybackSpan& span, double bpm, double sampleRate,
                                       int activeSteps) const noexcept
{
    if (! hasValidPatternLocked() || activeSteps <= 0
        || ! isUsable (bpm) || ! isUsable (sampleRate) || ! std::isfinite (span.position)
        || ! std::isfinite (span.playFrom) || std::isnan (span.playUntil))
        return;

    const int stepsPerBar = Swingloom::getStepsPerBar (timingDivision);
    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    const double samplesPerStep = samplesPerBeat * 4.0 / stepsPerBar;
    const double sixteenthsPerStep = 16.0 / stepsPerBar;
    const int count = loopStepsLocked (activeSteps);

    if (! isUsable (samplesPerBeat) || ! isUsable (samplesPerStep) || count <= 0)
        return;

    const double loopLength = count * sixteenthsPerStep;
    const double samplesPerSixteenth = 0.25 * samplesPerBeat;
    const LoopWindow window { span.position,
                              loopLength,
                              std::floor ((std::min (span.position, span.playFrom) - loopLength) / loopLength),
                              samplesPerSixteenth,
                              (span.playFrom - span.position) * samplesPerSixteenth,
                              std::min (static_cast<double> (span.numSamples),
                                        (span.playUntil - span.position) * samplesPerSixteenth),
                              span.firstSample };

    // Grouped blocks play their subdivisions inside the loop and silence the steps they span.
    std::bitset<maxLoopSteps> covered;
    SubdivisionEvents events;

    for (const auto& block : groupedBlocks)
    {
        // A block past the loop's end has no subdivision inside it (nor steps to
        // silence); one inside it has all of them: only one across it asks.
        if (! isValidBlockRange (block) || block.startStep >= count)
            continue;
        const bool crossesLoopEnd = block.endStep >= count;

        const double firstStep = block.startStep;
        const double stepCount = static_cast<double> (block.endStep) - firstStep + 1.0;
        const double blockStart = firstStep * sixteenthsPerStep;
        const double blockLength = (static_cast<double> (block.endStep) + 1.0) * sixteenthsPerStep - blockStart;
        const int numEvents = fillSubdivisionEvents (block, blockLength, events);

        for (int i = 0; i < numEvents; ++i)
        {
            const auto& event = events[(size_t) i];
            if (crossesLoopEnd && ! startsInsideLoop (block, event, count))
                continue;
            if (const auto noteOn = window.findNoteOn (blockStart + blockLength * event.position))
            {
                const auto length = toSampleCount (event.length / blockLength * samplesPerStep * stepCount);
                notes.queueNote (midiChannel, midiNote, (juce::uint8) toMidiVelocity (event.velocity),
                                 *noteOn, *noteOn + length);
            }
        }

        for (int step = block.startStep; step <= std::min (block.endStep, count - 1); ++step)
            covered.set ((size_t) step);
    }

    // Every other sounding step plays one note of 0.9 step.
    const auto stepLength = toSampleCount (samplesPerStep * stepNoteLength);
    for (int step = 0; step < count; ++step)
    {
        const auto index = static_cast<size_t> (step);
        if (covered[index])
            continue;

        const float velocity = index < stepVelocities.size() ? stepVelocities[index] : 0.0f;
        const float timing = index < stepTimings.size() ? stepTimings[index] : 0.0f;
        if (velocity < silentVelocity)
            continue;

        if (const auto noteOn = window.findNoteOn ((step + static_cast<double> (timing)) * sixteenthsPerStep))
            notes.queueNote (midiChannel, midiNote, (juce::uint8) toMidiVelocity (velocity),
                             *noteOn, *noteOn + stepLength);
    }
}
