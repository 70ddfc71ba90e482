/*
 * Derives the timings and velocities a template shows from its base (unmodulated) values, and
 * finds bases back from shown values. Swing and beat magnetism add fixed offsets per bar position
 * to unmodulatedTimings to fill stepTimings. Depth scaling either stretches the sounding base
 * velocities in unmodulatedVelocities around the middle of their range, or multiplies them when
 * they are uniform, to fill stepVelocities. basesShowing() and timingBasesShowing() invert those
 * rules for values edited on screen, shownFor() applies them forward, and setBases() writes base
 * and shown values together. A base array counts only while its size matches the shown one, and
 * the methods without Locked in their names that touch the arrays take the template's lock.
 */
#include "model/GrooveTemplate.h"

#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWords.h"
#include "model/UsableNumber.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
    using Swingloom::isUsable;

    // A swing or magnetism of 0.001 or less in magnitude adds nothing.
    constexpr float modulationThreshold = 0.001f;
    // Timings are fractions of a step: swing 1 moves each odd bar position by a quarter of a step,
    // and magnetism 1 moves a position by 0.15.
    constexpr float swingOffsetPerUnit = 0.25f;
    constexpr float magnetismOffsetPerUnit = 0.15f;
    // Modulated and base timings stay within ±0.49 of a step.
    constexpr float maxModulatedTiming = 0.49f;
    constexpr float neutralDepthThreshold = 0.001f;
    /** How far a velocity scaling's range may move and still count as the same scaling. */
    constexpr float sameRangeTolerance = 1.0e-6f;

    /** What swing and beat magnetism add to the timing of a step at a bar
        position: swing delays (or advances) every odd position, magnetism pulls
        the second and fourth sixteenth of each beat in opposite directions
        where a note sounds. */
    struct TimingOffsets
    {
        float swing = 0.0f;
        float magnetism = 0.0f;
    };

    // With swing 0.5 and magnetism 0.4 on a sounding step, position 1 gets +0.125 swing and +0.06
    // magnetism, position 3 gets +0.125 and -0.06, and position 2 gets nothing.
    TimingOffsets timingOffsetsAt (int barPosition, bool sounds, float swing, float magnetism) noexcept
    {
        TimingOffsets offsets;
        if (std::abs (swing) > modulationThreshold && barPosition % 2 == 1)
            offsets.swing = swingOffsetPerUnit * swing;

        if (std::abs (magnetism) > modulationThreshold && sounds)
        {
            if (barPosition % 4 == 1)
                offsets.magnetism = magnetismOffsetPerUnit * magnetism;
            else if (barPosition % 4 == 3)
                offsets.magnetism = -magnetismOffsetPerUnit * magnetism;
        }
        return offsets;
    }

    /** The timing a step shows: its base moved by the offsets, within the limits. */
    float offsetTiming (float base, const TimingOffsets& offsets) noexcept
    {
        // A base of 0.4 plus a swing offset of 0.125 gives 0.525, shown as 0.49.
        return juce::jlimit (-maxModulatedTiming, maxModulatedTiming, base + offsets.swing + offsets.magnetism);
    }

    /** Whether a groove whose sounding bases span the one range scales the
        way it does over the other: a uniform groove scales its level whatever
        its range, any other scales around its range. */
    bool isSameScaling (const GrooveTemplate::VelocityRange& a, const GrooveTemplate::VelocityRange& b) noexcept
    {
        // A uniform and a non-uniform range never match, and any two uniform ranges do, because
        // uniform bases are multiplied by the depth whatever their level.
        if (a.isUniform() || b.isUniform())
            return a.isUniform() == b.isUniform();
        return std::abs (a.minimum - b.minimum) <= sameRangeTolerance
            && std::abs (a.maximum - b.maximum) <= sameRangeTolerance;
    }

    /** How far apart two velocities or timings may lie and still be one value, rounding aside. */
    constexpr float sameValueTolerance = 1.0e-6f;

    /** A value set on a step that differs from the one it shows by no more
        than rounding: the step keeps its base. */
    bool isSameValue (float set, float shown) noexcept { return std::abs (set - shown) <= sameValueTolerance; }
}

GrooveTemplate::VelocityRange GrooveTemplate::getSoundingRange (const std::vector<float>& baseVelocities) noexcept
{
    // Only positive bases widen the range and are counted, so a silent step never pulls the
    // minimum down to 0.
    VelocityRange range;
    for (const float base : baseVelocities)
    {
        if (base > 0.0f)
        {
            range.minimum = std::min (range.minimum, base);
            range.maximum = std::max (range.maximum, base);
            ++range.soundingSteps;
        }
    }
    return range;
}

GrooveTemplate::StepValues GrooveTemplate::timingBaseLocked (const StepValues& shown, const Shaping& shaping) const
{
    const auto i = static_cast<size_t> (shown.step);
    // The velocity base is the kept baseline when its size matches, otherwise the shown velocity.
    // The timing base falls back to the shown timing the same way.
    StepValues base { shown.step, keepsBaselineVelocitiesLocked() ? unmodulatedVelocities[i] : stepVelocities[i],
                      unmodulatedTimings.size() == stepTimings.size() ? unmodulatedTimings[i] : stepTimings[i] };

    // An unchanged timing keeps the stored base; subtracting offsets from a shown value clamped at
    // 0.49 would not recover it. A new timing has its position's offsets removed, so an odd step
    // set to 0.3 with swing 0.5 gets a base of 0.175.
    if (! isSameValue (shown.timing, stepTimings[i]))
    {
        const auto offsets = timingOffsetsAt (numSteps > 0 ? shown.step % numSteps : 0, shown.velocity > 0.0f,
                                              shaping.swing, shaping.magnetism);
        base.timing = offsetTiming (shown.timing, { -offsets.swing, -offsets.magnetism });
    }
    return base;
}

bool GrooveTemplate::holdsStepLocked (int step) const noexcept
{
    // Bounds against the shorter array, so both arrays can be indexed.
    return step >= 0 && static_cast<size_t> (step) < std::min (stepVelocities.size(), stepTimings.size());
}

std::optional<std::vector<GrooveTemplate::StepValues>> GrooveTemplate::basesShowing (const std::vector<StepValues>& shown,
                                                                                  const Shaping& shaping) const
{
    const juce::ScopedLock sl (lock);
    const bool keepsVelocities = keepsBaselineVelocitiesLocked();
    // Velocities are inverted through the depth only when a baseline is kept and the depth is not
    // neutral; otherwise a new shown velocity is its own base.
    const bool scales = keepsVelocities && std::abs (shaping.depth - 1.0f) > neutralDepthThreshold;

    // Range and middle come from the bases before this edit; bases from 0.2 to 0.8 give a middle
    // of 0.5.
    const auto now = getSoundingRange (unmodulatedVelocities);
    const float middle = (now.minimum + now.maximum) * 0.5f;
    auto basesAfter = unmodulatedVelocities;

    std::vector<StepValues> bases;
    for (const auto& value : shown)
    {
        if (! holdsStepLocked (value.step))
            continue;

        const auto i = static_cast<size_t> (value.step);
        auto base = timingBaseLocked (value, shaping);

        // An unchanged velocity keeps its stored base.
        if (! isSameValue (value.velocity, stepVelocities[i]))
        {
            if (value.velocity <= 0.0f)
            {
                base.velocity = 0.0f; // silent steps stay silent whatever the depth
            }
            else if (! scales)
            {
                base.velocity = value.velocity;
            }
            else
            {
                if (shaping.depth <= 0.0f)
                    return std::nullopt; // every sounding base scales to the same value
                // Inverts depthScaledVelocity(). With bases from 0.2 to 0.8 and depth 0.5, a shown
                // 0.6 needs a base of 0.5 + 0.1 / 0.5 = 0.7. With uniform bases at depth 0.5, a
                // shown 0.6 needs 1.2, which the next check refuses.
                base.velocity = now.isUniform() ? value.velocity / shaping.depth
                                                : middle + (value.velocity - middle) / shaping.depth;
                // Written as a negation, so a NaN result is refused as well.
                if (! (base.velocity > 0.0f && base.velocity <= 1.0f))
                    return std::nullopt;
            }
            // Tracked so the range after all edits can be compared with the range before.
            if (keepsVelocities)
                basesAfter[i] = base.velocity;
        }
        bases.push_back (base);
    }

    // Every other step keeps the velocity it shows only while the depth scales it as before.
    if (scales && ! isSameScaling (getSoundingRange (basesAfter), now))
        return std::nullopt;
    // Bases come back in input order, with steps outside the arrays left out.
    return bases;
}

std::vector<GrooveTemplate::StepValues> GrooveTemplate::timingBasesShowing (const std::vector<StepValues>& shown,
                                                                            const Shaping& shaping) const
{
    const juce::ScopedLock sl (lock);
    std::vector<StepValues> bases;
    // Steps outside the arrays are skipped, and velocities come back as the stored bases.
    for (const auto& value : shown)
        if (holdsStepLocked (value.step))
            bases.push_back (timingBaseLocked (value, shaping));
    return bases;
}

std::vector<GrooveTemplate::StepValues> GrooveTemplate::shownFor (const std::vector<StepValues>& bases,
                                                                  const Shaping& shaping) const
{
    const juce::ScopedLock sl (lock);
    // Scaling uses the range of the bases with these edits applied, so a new extreme changes how
    // every sounding step is shown.
    auto basesAfter = keepsBaselineVelocitiesLocked() ? unmodulatedVelocities : stepVelocities;
    for (const auto& base : bases)
        if (base.step >= 0 && static_cast<size_t> (base.step) < basesAfter.size())
            basesAfter[static_cast<size_t> (base.step)] = base.velocity;

    const auto range = getSoundingRange (basesAfter);
    std::vector<StepValues> shown;
    for (const auto& base : bases)
    {
        const float velocity = base.velocity <= 0.0f ? 0.0f
                             : depthScaledVelocity (base.velocity, shaping.depth, range.minimum, range.maximum);
        // Magnetism follows the shown velocity, so a step scaled down to 0 gets none.
        const auto offsets = timingOffsetsAt (numSteps > 0 ? base.step % numSteps : 0, velocity > 0.0f,
                                              shaping.swing, shaping.magnetism);
        shown.push_back ({ base.step, velocity, offsetTiming (base.timing, offsets) });
    }
    return shown;
}

void GrooveTemplate::setBases (const std::vector<StepValues>& bases)
{
    const juce::ScopedLock sl (lock);
    // Without unmodulated timings of the groove's size, the shown ones are the best base there is.
    if (unmodulatedTimings.size() != stepTimings.size())
        unmodulatedTimings = stepTimings;
    // A velocity baseline is written only when one is kept. The timing base always is, since it
    // was sized just above.
    const bool keepsVelocities = keepsBaselineVelocitiesLocked();

    for (const auto& base : bases)
    {
        if (base.step < 0 || static_cast<size_t> (base.step) >= std::min (stepVelocities.size(), stepTimings.size()))
            continue;

        const auto i = static_cast<size_t> (base.step);
        // Both values are clamped and written to base and shown alike, so the step shows its base
        // until the next modulation or scaling runs.
        const float velocity = juce::jlimit (0.0f, 1.0f, base.velocity);
        const float timing = juce::jlimit (-maxModulatedTiming, maxModulatedTiming, base.timing);
        if (keepsVelocities)
            unmodulatedVelocities[i] = velocity;
        unmodulatedTimings[i] = timing;
        stepVelocities[i] = velocity;
        stepTimings[i] = timing;
    }
}

bool GrooveTemplate::foldsDepthWithoutLosing (float depth) const
{
    const juce::ScopedLock sl (lock);
    // Without a baseline, no shown velocity depends on the depth.
    if (! keepsBaselineVelocitiesLocked())
        return true;
    if (depth <= 0.0f)
        return false;

    // Folding fails if a sounding base would show as silent, or if different bases would all show
    // full level. With bases 0.2 and 0.9 at depth 3, base 0.2 scales to -0.5, is clamped to 0, and
    // the check fails.
    const auto range = getSoundingRange (unmodulatedVelocities);
    std::optional<float> levelAtFull;
    for (const float base : unmodulatedVelocities)
    {
        if (base <= 0.0f)
            continue;

        // Within rounding of either end, a level is at that end.
        const float shown = depthScaledVelocity (base, depth, range.minimum, range.maximum);
        if (shown <= sameValueTolerance)
            return false;
        if (shown >= 1.0f - sameValueTolerance)
        {
            if (levelAtFull.has_value() && *levelAtFull != base)
                return false;
            levelAtFull = base;
        }
    }
    return true;
}

bool GrooveTemplate::keepsBaselineVelocitiesLocked() const
{
    // Also true when both arrays are empty; hasValidBaseline() is the stricter test.
    return unmodulatedVelocities.size() == stepVelocities.size();
}

void GrooveTemplate::restoreUnmodulatedValues (int step)
{
    const juce::ScopedLock sl (lock);
    if (step >= 0)
        restoreUnmodulatedValuesLocked (static_cast<size_t> (step), static_cast<size_t> (step) + 1);
}

void GrooveTemplate::restoreUnmodulatedValues()
{
    const juce::ScopedLock sl (lock);
    restoreUnmodulatedValuesLocked (0, stepVelocities.size());
}

void GrooveTemplate::restoreUnmodulatedValuesLocked (size_t first, size_t end)
{
    // Copies of another size are not the groove's own (saveUnmodulatedTimings() has not run since a resize).
    const bool hasTimings = unmodulatedTimings.size() == stepTimings.size();
    const bool hasVelocities = keepsBaselineVelocitiesLocked();

    for (size_t i = first; i < end; ++i)
    {
        // Timings and velocities are restored independently, each only when its copy is of the
        // groove's size.
        if (hasTimings && i < stepTimings.size())
            stepTimings[i] = unmodulatedTimings[i];
        if (hasVelocities && i < stepVelocities.size())
            stepVelocities[i] = unmodulatedVelocities[i];
    }
}

void GrooveTemplate::applyTimingModulation (float swing, float magnetism)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    // Without a base of the right size, the shown timings become the base, so the first call
    // modulates from what is shown.
    if (unmodulatedTimings.empty() || unmodulatedTimings.size() != stepTimings.size())
        unmodulatedTimings = stepTimings;

    modulateTimingsLocked (swing, magnetism, &trace);
    trace.print ("GrooveTemplate::applyTimingModulation completed\n");
}

void GrooveTemplate::applyTimingModulationFromUnmodulated (float swing, float magnetism)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    // Unlike applyTimingModulation(), this never adopts the shown timings as the base; it changes
    // nothing instead.
    if (unmodulatedTimings.empty() || unmodulatedTimings.size() != stepTimings.size())
    {
        trace.print ("GrooveTemplate::applyTimingModulationFromUnmodulated: No unmodulated timings available\n");
        return;
    }

    modulateTimingsLocked (swing, magnetism, nullptr);
    trace.print ("GrooveTemplate::applyTimingModulationFromUnmodulated completed\n");
}

void GrooveTemplate::modulateTimingsLocked (float swing, float magnetism, DeferredTrace* stepTrace)
{
    // Bounded by the smallest of totalSteps() and both arrays.
    const auto count = std::min ({ static_cast<size_t> (totalSteps()), stepTimings.size(), unmodulatedTimings.size() });

    for (size_t i = 0; i < count; ++i)
    {
        const int step = static_cast<int> (i);
        // The position repeats every numSteps steps: in a 16-step bar, step 17 is position 1 and
        // is swung.
        const int barPosition = step % numSteps;
        // Magnetism looks at the current shown velocity, so it depends on any depth scaling
        // already applied.
        const bool sounds = i < stepVelocities.size() && stepVelocities[i] > 0.0f;
        const auto offsets = timingOffsetsAt (barPosition, sounds, swing, magnetism);

        if (stepTrace != nullptr)
        {
            if (offsets.swing != 0.0f)
                stepTrace->print ("Step %d (bar pos %d): Applying swing offset %.4f\n", step, barPosition,
                                  offsets.swing);
            if (offsets.magnetism != 0.0f)
                stepTrace->print ("Step %d (bar pos %d): Applying magnetism offset %.4f\n", step, barPosition,
                                  offsets.magnetism);
        }

        // Always computed from the base, so repeated calls do not stack offsets.
        stepTimings[i] = offsetTiming (unmodulatedTimings[i], offsets);
    }
}

void GrooveTemplate::saveCurrentVelocitiesAsBaseline()
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    unmodulatedVelocities = stepVelocities;
    trace.print ("GrooveTemplate::saveCurrentVelocitiesAsBaseline: Saved %zu velocities as baseline\n",
                 unmodulatedVelocities.size());
}

bool GrooveTemplate::hasValidBaseline() const
{
    const juce::ScopedLock sl (lock);
    return ! unmodulatedVelocities.empty() && unmodulatedVelocities.size() == stepVelocities.size();
}

void GrooveTemplate::applyDepthScaling (float depth)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    if (stepVelocities.empty())
        return;

    trace.print ("GrooveTemplate::applyDepthScaling: depth=%.3f, velocities.size()=%zu\n", depth, stepVelocities.size());

    // A missing or mis-sized baseline is taken from the shown velocities, so the first scaling
    // uses them as bases.
    if (! hasValidBaseline())
    {
        trace.print ("GrooveTemplate::applyDepthScaling: Saving baseline velocities\n");
        unmodulatedVelocities = stepVelocities;
    }

    const auto range = getSoundingRange (unmodulatedVelocities);
    // With no sounding base, the shown velocities are left untouched.
    if (range.soundingSteps == 0)
    {
        trace.print ("GrooveTemplate::applyDepthScaling: No active steps found\n");
        return;
    }

    const bool uniform = range.isUniform();
    trace.print ("GrooveTemplate::applyDepthScaling: min=%.3f, max=%.3f, uniform=%s, activeSteps=%d\n",
                 range.minimum, range.maximum, lowercaseYesNo (uniform), range.soundingSteps);

    int modified = 0, silent = 0;
    for (size_t i = 0; i < stepVelocities.size(); ++i)
    {
        const float baseline = unmodulatedVelocities[i];
        float scaled = 0.0f;

        if (baseline > 0.0f)
        {
            scaled = depthScaledVelocity (baseline, depth, range.minimum, range.maximum);
            ++modified;
        }
        else
        {
            ++silent;
        }

        // Every step is rewritten from its baseline, so scaling never compounds across calls.
        stepVelocities[i] = scaled;
        if (i < 4)
            trace.print ("  Step %zu: unmod=%.3f -> scaled=%.3f (depth=%.3f, uniform=%s)\n",
                         i, baseline, scaled, depth, lowercaseYesNo (uniform));
    }

    trace.print ("GrooveTemplate::applyDepthScaling: Modified %d active steps, preserved %d silent steps\n", modified, silent);
}

float GrooveTemplate::depthScaledVelocity (float base, float depth, float minimum, float maximum) noexcept
{
    // A neutral depth gives the base back exactly, as every path that skips the scaling there does.
    if (std::abs (depth - 1.0f) <= neutralDepthThreshold)
        return juce::jlimit (0.0f, 1.0f, base);

    const float range = maximum - minimum;
    // Uniform bases are multiplied: 0.5 at depth 1.5 gives 0.75. Other bases are stretched around
    // the middle of the range: with a range of 0.2 to 0.8 at depth 2, base 0.7 gives 0.9 and base
    // 0.3 gives 0.1.
    const float scaled = isUniformVelocityRange (minimum, maximum)
                             ? base * depth
                             : (((base - minimum) / range - 0.5f) * depth + 0.5f) * range + minimum;
    return juce::jlimit (0.0f, 1.0f, scaled);
}

void GrooveTemplate::setVelocityPatternID (const juce::String& patternID)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    trace.print ("GrooveTemplate::setVelocityPatternID: Setting pattern from '%s' to '%s'\n",
                 velocityPatternID.toRawUTF8(), patternID.toRawUTF8());
    velocityPatternID = patternID;
}

void GrooveTemplate::setStepTimingFromSamples (int step, double offsetSamples, double sampleRate, double bpm)
{
    const juce::ScopedLock sl (lock);
    if (step < 0 || static_cast<size_t> (step) >= stepTimings.size())
        return;

    // At 44100 Hz and 120 BPM a sixteenth is 5512.5 samples, so an offset of 1102.5 samples sets a
    // timing of 0.2.
    const double samplesPerSixteenth = sampleRate * 60.0 / bpm * 0.25;
    if (! isUsable (samplesPerSixteenth) || ! std::isfinite (offsetSamples))
        return;

    const auto index = static_cast<size_t> (step);
    // Clamped to ±1 step, wider than the ±0.49 the modulation paths keep.
    const auto timing = static_cast<float> (juce::jlimit (-1.0, 1.0, offsetSamples / samplesPerSixteenth));
    stepTimings[index] = timing;
    // The base is updated when it covers this step, so a later modulation starts from the new
    // timing.
    if (index < unmodulatedTimings.size())
        unmodulatedTimings[index] = timing;
}
