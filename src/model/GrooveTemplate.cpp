/*
 * Implements the groove template: per-step velocity, timing and duration arrays sized numSteps ×
 * numBars, plus baseline copies (unmodulatedTimings, unmodulatedVelocities) of timings and
 * velocities. Each public method takes the template's juce::CriticalSection and, where shared work
 * exists, calls a *Locked counterpart that assumes the lock is already held. juce::CriticalSection
 * is re-entrant, so a locked method may call another locking method, as addGroupedBlock does. Each
 * DeferredTrace is declared before the ScopedLock, so it is destroyed after the lock is released.
 * Setters clamp their values, and getters fall back to defaults for steps outside the arrays.
 */
#include "model/GrooveTemplate.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // Note length given to new or grown steps, and returned by getStepDuration for a step outside
    // the array.
    constexpr float defaultDuration = 0.5f;

    // Rejects a negative index before the cast to size_t; after the cast, a negative index would
    // wrap to a huge value.
    bool isInRange (int index, size_t size) noexcept
    {
        return index >= 0 && static_cast<size_t> (index) < size;
    }

    // Returns values[index], or fallback when index is outside the vector, so getters never read
    // past the end.
    template <typename Value>
    Value valueOr (const std::vector<Value>& values, int index, Value fallback) noexcept
    {
        return isInRange (index, values.size()) ? values[static_cast<size_t> (index)] : fallback;
    }
}

//==============================================================================
GrooveTemplate::GrooveTemplate()
{
    CrashGuardScope guard;
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    const int total = totalSteps();
    trace.print ("=== GROOVE TEMPLATE CONSTRUCTOR ===\n");
    trace.print ("Initializing GrooveTemplate: %d steps per bar x %d bars = %d total steps\n", numSteps, numBars, total);

    // Starts every step at the default velocity, zero timing and default duration, with all steps
    // active.
    stepVelocities.assign (static_cast<size_t> (total), defaultVelocity);
    stepTimings.assign (static_cast<size_t> (total), 0.0f);
    stepDurations.assign (static_cast<size_t> (total), defaultDuration);
    activeStepCount = total;
    // Copies both timings and velocities as baselines, so both baseline vectors start at the same
    // size as the step arrays.
    saveUnmodulatedTimingsLocked (trace);

    trace.print ("GrooveTemplate Constructor completed:\n");
    trace.print ("  Steps per bar: %d, bars: %d, total steps: %d, active steps: %d\n",
                 numSteps, numBars, total, activeStepCount);
    trace.print ("  Vector sizes: vel=%zu, tim=%zu, dur=%zu, unmodTim=%zu, unmodVel=%zu\n",
                 stepVelocities.size(), stepTimings.size(), stepDurations.size(),
                 unmodulatedTimings.size(), unmodulatedVelocities.size());
}

GrooveTemplate& GrooveTemplate::operator= (const GrooveTemplate& source)
{
    // Self-assignment returns at once, with nothing copied or traced.
    if (&source == this)
        return *this;

    // The source is copied under its own lock alone and swapped in under this one, so the two
    // locks are never held together and no lock-order deadlock can arise between two templates.
    GrooveTemplateData copy;
    {
        const juce::ScopedLock sourceLock (source.lock);
        copy = source;
    }

    DeferredTrace trace;
    const juce::ScopedLock destinationLock (lock);
    // Only the GrooveTemplateData part is exchanged, so this template keeps its own lock.
    std::swap (static_cast<GrooveTemplateData&> (*this), copy); // the old data is freed after the lock is released

    trace.print ("GrooveTemplate::operator= completed:\n");
    trace.print ("  Name: '%s'\n", name.toRawUTF8());
    trace.print ("  Steps: %d x %d bars = %d total\n", numSteps, numBars, totalSteps());
    trace.print ("  Active steps: %d\n", activeStepCount);
    trace.print ("  Vector sizes: vel=%zu, tim=%zu, unmod=%zu\n",
                 stepVelocities.size(), stepTimings.size(), unmodulatedTimings.size());

    // Velocities are read through valueOr, because only the timing vector's size is checked here.
    if (stepTimings.size() >= 8)
    {
        trace.print ("  First 8 steps after copy:\n");
        for (int i = 0; i < 8; ++i)
            trace.print ("    Step %d: vel=%.3f, tim=%+.4f\n", i,
                         valueOr (stepVelocities, i, defaultVelocity), stepTimings[static_cast<size_t> (i)]);
    }

    return *this;
}

// Copies field by field, so anything left out keeps the new template's constructor value:
// unmodulatedVelocities stays at the default-sized defaults, and activeStepCount stays at the
// default total even when numSteps and numBars differ.
std::unique_ptr<GrooveTemplate> GrooveTemplate::clone() const
{
    // Built before this template's lock is taken: the constructor traces.
    auto copy = std::make_unique<GrooveTemplate>();

    // Only this template needs locking; the new copy is not yet shared.
    const juce::ScopedLock sl (lock);
    copy->name = name;
    copy->category = category;
    copy->description = description;
    copy->numSteps = numSteps;
    copy->numBars = numBars;
    copy->unmodulatedTimings = unmodulatedTimings;
    copy->swingAmount = swingAmount;
    copy->velocityAmount = velocityAmount;
    copy->velocityPatternID = velocityPatternID;
    copy->stepVelocities = stepVelocities;
    copy->stepTimings = stepTimings;
    copy->stepDurations = stepDurations;
    copy->groupedBlocks = groupedBlocks;
    copy->highResEvents = highResEvents;
    copy->timingDivision = timingDivision;
    return copy;
}

//==============================================================================
int GrooveTemplate::totalSteps() const noexcept
{
    // The fields are public: never let a wild value overflow.
    const auto total = static_cast<juce::int64> (std::max (0, numSteps)) * std::max (0, numBars);
    // For example, 16 steps × 4 bars gives 64. A negative count counts as 0, giving 0. A product
    // beyond int range is clamped to the largest int rather than wrapping.
    return static_cast<int> (std::min<juce::int64> (total, std::numeric_limits<int>::max()));
}

void GrooveTemplate::initDefaultPattern()
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    trace.print ("=== GROOVE TEMPLATE INIT DEFAULT PATTERN ===\n");
    const int total = totalSteps();
    const auto size = static_cast<size_t> (total);
    // assign, unlike resize, overwrites every existing step, so earlier edits are lost.
    stepVelocities.assign (size, defaultVelocity);
    stepTimings.assign (size, 0.0f);
    stepDurations.assign (size, defaultDuration);

    for (int i = 0; i < std::min (total, 8); ++i)
        trace.print ("  Step %d: vel=%.3f, tim=%+.4f, dur=%.3f\n", i, defaultVelocity, 0.0, defaultDuration);

    // Only the timing baseline is reset; unmodulatedVelocities keeps whatever it held.
    unmodulatedTimings = stepTimings;
    activeStepCount = total;

    trace.print ("  %d steps per bar x %d bars = %d steps, active steps: %d\n", numSteps, numBars, total, activeStepCount);
    trace.print ("=== GROOVE TEMPLATE INIT COMPLETE ===\n");
}

void GrooveTemplate::resetStepArrays()
{
    const juce::ScopedLock sl (lock);
    resetStepArraysLocked();
}

// resize keeps the values already present by flat index. New velocity slots get 0, not the
// default. Both baselines are emptied, so afterwards no step has a baseline.
void GrooveTemplate::resetStepArraysLocked()
{
    const int total = totalSteps();
    const auto size = static_cast<size_t> (total);
    stepVelocities.resize (size, 0.0f);
    stepTimings.resize (size, 0.0f);
    stepDurations.resize (size, defaultDuration);
    unmodulatedTimings.clear();
    unmodulatedVelocities.clear();
    activeStepCount = total;
}

void GrooveTemplate::expandStepArrays (int stepsPerBar)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);
    expandStepArraysLocked (stepsPerBar, trace);
}

// Steps are kept by flat index, not per bar. For example, going from 16 to 8 steps per bar over 2
// bars shrinks 32 steps to 16, and those 16 are the whole of the old first bar.
void GrooveTemplate::expandStepArraysLocked (int stepsPerBar, DeferredTrace& trace)
{
    stepsPerBar = juce::jlimit (1, maxStepsPerBar, stepsPerBar);
    trace.print ("GrooveTemplate::expandStepArrays: Expanding to %d steps per bar x %d bars\n", stepsPerBar, numBars);

    numSteps = stepsPerBar;
    const int total = totalSteps();
    const auto size = static_cast<size_t> (total);
    stepVelocities.resize (size, defaultVelocity);
    stepTimings.resize (size, 0.0f);
    stepDurations.resize (size, defaultDuration);

    // The baselines are resized only when the timing baseline's size differs, and then both are
    // resized together; existing baseline values are kept.
    if (unmodulatedTimings.size() != size)
    {
        unmodulatedTimings.resize (size, 0.0f);
        unmodulatedVelocities.resize (size, defaultVelocity);
    }

    // Any resize makes every step active again.
    activeStepCount = total;
    trace.print ("GrooveTemplate::expandStepArrays completed: activeStepCount = %d, numSteps = %d per bar, total = %d\n",
                 activeStepCount, numSteps, total);
}

void GrooveTemplate::setStepsPerBar (int stepsPerBar)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    stepsPerBar = juce::jlimit (1, maxStepsPerBar, stepsPerBar);
    // An unchanged value returns early, so the active step count is not reset.
    if (stepsPerBar != numSteps)
    {
        numSteps = stepsPerBar;
        expandStepArraysLocked (stepsPerBar, trace);
    }
}

void GrooveTemplate::setNumBars (int bars)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);
    setNumBarsLocked (bars, trace);
}

void GrooveTemplate::setNumBarsLocked (int bars, DeferredTrace& trace)
{
    // Clamped to 1..maxBars. On a change, the baselines are then re-taken from the current values,
    // overwriting any earlier baselines.
    bars = juce::jlimit (1, maxBars, bars);
    if (bars != numBars)
    {
        numBars = bars;
        expandStepArraysLocked (numSteps, trace);
        saveUnmodulatedTimingsLocked (trace);
    }
}

void GrooveTemplate::setTimingDivision (Swingloom::TimingDivision division)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    // The division is stored even when its step count matches, so only the arrays are left
    // untouched. The steps-per-bar value still passes through expandStepArraysLocked's clamp.
    // Unlike setNumBars, this does not re-take the baselines.
    timingDivision = division;
    const int stepsPerBar = Swingloom::getStepsPerBar (division);
    if (stepsPerBar != numSteps)
    {
        numSteps = stepsPerBar;
        expandStepArraysLocked (stepsPerBar, trace);
    }
}

Swingloom::TimingDivision GrooveTemplate::getTimingDivision() const
{
    const juce::ScopedLock sl (lock);
    return timingDivision;
}

bool GrooveTemplate::hasValidPattern() const
{
    const juce::ScopedLock sl (lock);
    return hasValidPatternLocked();
}

// Arrays longer than the total still count as valid. Durations and baselines are not checked.
bool GrooveTemplate::hasValidPatternLocked() const noexcept
{
    const auto total = static_cast<size_t> (totalSteps());
    return numSteps >= 1 && numBars >= 1 && stepVelocities.size() >= total && stepTimings.size() >= total;
}

void GrooveTemplate::saveUnmodulatedTimings()
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);
    saveUnmodulatedTimingsLocked (trace);
}

void GrooveTemplate::saveUnmodulatedTimingsLocked (DeferredTrace& trace)
{
    trace.print ("GrooveTemplate::saveUnmodulatedTimings called for '%s'\n", name.toRawUTF8());
    trace.print ("  Current stepTimings size: %zu\n", stepTimings.size());

    const int total = totalSteps();
    // Only timings are brought to the total size, so the velocity baseline takes the velocity
    // vector's size as it stands.
    if (stepTimings.size() != static_cast<size_t> (total))
    {
        trace.print ("  WARNING: Resizing stepTimings from %zu to %d\n", stepTimings.size(), total);
        stepTimings.resize (static_cast<size_t> (total), 0.0f);
    }

    unmodulatedTimings = stepTimings;
    unmodulatedVelocities = stepVelocities;

    trace.print ("  Unmodulated data saved: timings=%zu, velocities=%zu\n",
                 unmodulatedTimings.size(), unmodulatedVelocities.size());
    // Bounded by both baseline sizes, because they can differ.
    const auto shown = std::min ({ size_t { 8 }, unmodulatedTimings.size(), unmodulatedVelocities.size() });
    for (size_t i = 0; i < shown; ++i)
        trace.print ("    Step %d: tim=%+.4f, vel=%.3f\n", static_cast<int> (i), unmodulatedTimings[i], unmodulatedVelocities[i]);
}

//==============================================================================
void GrooveTemplate::setStepVelocity (int step, float velocity)
{
    const juce::ScopedLock sl (lock);
    const auto total = static_cast<size_t> (totalSteps());
    // Resizes the velocity array to exactly the total first, growing with the default or
    // truncating. A step outside that range is then ignored, but the resize has still happened.
    if (stepVelocities.size() != total)
        stepVelocities.resize (total, defaultVelocity);
    if (isInRange (step, stepVelocities.size()))
        stepVelocities[static_cast<size_t> (step)] = juce::jlimit (0.0f, 1.0f, velocity);
}

void GrooveTemplate::setStepTiming (int step, float timing)
{
    const juce::ScopedLock sl (lock);
    const auto total = static_cast<size_t> (totalSteps());
    // Clamped to ±0.49, wider than assignStepTiming's ±0.45.
    if (stepTimings.size() != total)
        stepTimings.resize (total, 0.0f);
    if (isInRange (step, stepTimings.size()))
        stepTimings[static_cast<size_t> (step)] = juce::jlimit (-0.49f, 0.49f, timing);
}

void GrooveTemplate::assignStepVelocity (int step, float velocity)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);
    assignStepVelocityLocked (step, velocity, trace);
}

void GrooveTemplate::assignStepVelocityLocked (int step, float velocity, DeferredTrace& trace)
{
    // Unlike setStepVelocity, the array is never resized; only an in-range step is written,
    // clamped to 0..1.
    if (! isInRange (step, stepVelocities.size()))
        return;

    auto& stored = stepVelocities[static_cast<size_t> (step)];
    stored = juce::jlimit (0.0f, 1.0f, velocity);
    if (step < 8)
        trace.print ("Step %d velocity set to %.3f\n", step, stored);
}

void GrooveTemplate::assignStepTiming (int step, float timing)
{
    const juce::ScopedLock sl (lock);
    assignStepTimingLocked (step, timing);
}

void GrooveTemplate::assignStepTimingLocked (int step, float timing)
{
    // Clamped to ±0.45, with no resize.
    if (isInRange (step, stepTimings.size()))
        stepTimings[static_cast<size_t> (step)] = juce::jlimit (-0.45f, 0.45f, timing);
}

float GrooveTemplate::getStepVelocity (int step) const
{
    const juce::ScopedLock sl (lock);
    return valueOr (stepVelocities, step, defaultVelocity);
}

float GrooveTemplate::getStepTiming (int step) const
{
    const juce::ScopedLock sl (lock);
    return valueOr (stepTimings, step, 0.0f);
}

void GrooveTemplate::setStepDuration (int step, float duration)
{
    const juce::ScopedLock sl (lock);
    // Clamped to 0.1..1, with no resize; an out-of-range step is ignored.
    if (isInRange (step, stepDurations.size()))
        stepDurations[static_cast<size_t> (step)] = juce::jlimit (0.1f, 1.0f, duration);
}

float GrooveTemplate::getStepDuration (int step) const
{
    const juce::ScopedLock sl (lock);
    return valueOr (stepDurations, step, defaultDuration);
}

void GrooveTemplate::setActiveStepCount (int count)
{
    const juce::ScopedLock sl (lock);
    // A count of zero or less gives 1, and a count above the total gives the total. For example,
    // with 64 steps, 100 gives 64 and 0 gives 1. With a total of 0, any positive count gives 0.
    activeStepCount = count <= 0 ? 1 : std::min (count, totalSteps());
}

int GrooveTemplate::getActiveStepCount() const
{
    const juce::ScopedLock sl (lock);
    return activeStepCount;
}

//==============================================================================
void GrooveTemplate::setName (const juce::String& newName)
{
    CrashGuardScope guard;
    const juce::ScopedLock sl (lock);
    // An empty name is stored as "Untitled".
    name = newName.isEmpty() ? juce::String ("Untitled") : newName;
}

juce::String GrooveTemplate::getName() const
{
    CrashGuardScope guard;
    const juce::ScopedLock sl (lock);
    return name;
}

void GrooveTemplate::setCategory (const juce::String& newCategory)
{
    CrashGuardScope guard;
    const juce::ScopedLock sl (lock);
    category = newCategory.isEmpty() ? juce::String ("User Creations") : newCategory;
}

juce::String GrooveTemplate::getCategory() const
{
    CrashGuardScope guard;
    const juce::ScopedLock sl (lock);
    // The getter also turns an empty category into the default, so a category left empty by a path
    // other than setCategory still reads as "User Creations".
    return category.isEmpty() ? juce::String ("User Creations") : category;
}

void GrooveTemplate::setDescription (const juce::String& newDescription)
{
    CrashGuardScope guard;
    const juce::ScopedLock sl (lock);
    description = newDescription;
}

juce::String GrooveTemplate::getDescription() const
{
    CrashGuardScope guard;
    const juce::ScopedLock sl (lock);
    return description;
}

//==============================================================================
void GrooveTemplate::addGroupedBlock (const GroupedBlock& block)
{
    const juce::ScopedLock sl (lock);
    // An overlapping block is dropped silently. Ids are not checked, so two blocks may share one.
    if (! overlapsGroupedBlock (block))
        groupedBlocks.push_back (block);
}

bool GrooveTemplate::overlapsGroupedBlock (const GroupedBlock& block) const
{
    const juce::ScopedLock sl (lock);

    // Inclusive ranges: sharing one step is an overlap.
    return std::any_of (groupedBlocks.begin(), groupedBlocks.end(), [&] (const GroupedBlock& present)
    {
        // For example, blocks 4..7 and 7..10 overlap, since min(7,10)=7 ≥ max(4,7)=7; blocks 4..7
        // and 8..10 do not.
        return std::min (present.endStep, block.endStep) >= std::max (present.startStep, block.startStep);
    });
}

bool GrooveTemplate::hasGroupedBlock (int blockId) const
{
    const juce::ScopedLock sl (lock);
    return std::any_of (groupedBlocks.begin(), groupedBlocks.end(),
                        [blockId] (const GroupedBlock& b) { return b.id == blockId; });
}

void GrooveTemplate::updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation)
{
    const juce::ScopedLock sl (lock);
    // Only the first block with this id is changed, and the new values are stored unclamped.
    const auto block = std::find_if (groupedBlocks.begin(), groupedBlocks.end(),
                                     [blockId] (const GroupedBlock& b) { return b.id == blockId; });
    if (block == groupedBlocks.end())
        return;

    block->subdivisions = subdivisions;
    block->tension = tension;
    block->rotation = rotation;
}

void GrooveTemplate::updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation,
                                         float gate, float fade, int envelopeType)
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);
    // As the three-value overload, plus gate, fade and envelope type, again unclamped and only for
    // the first matching block.
    const auto block = std::find_if (groupedBlocks.begin(), groupedBlocks.end(),
                                     [blockId] (const GroupedBlock& b) { return b.id == blockId; });
    if (block == groupedBlocks.end())
        return;

    block->subdivisions = subdivisions;
    block->tension = tension;
    block->rotation = rotation;
    block->gate = gate;
    block->fade = fade;
    block->envelopeType = envelopeType;
    trace.print ("GrooveTemplate::updateGroupedBlock - Updated block %d: gate=%.1f%%, fade=%.1f, envelope=%d\n",
                 blockId, gate, fade, envelopeType);
}

void GrooveTemplate::setGroupedBlockVelocity (int blockId, float velocity)
{
    const juce::ScopedLock sl (lock);
    const auto block = std::find_if (groupedBlocks.begin(), groupedBlocks.end(),
                                     [blockId] (const GroupedBlock& b) { return b.id == blockId; });
    if (block != groupedBlocks.end())
        block->velocity = velocity;
}

void GrooveTemplate::removeGroupedBlock (int blockId)
{
    const juce::ScopedLock sl (lock);
    // Removes every block with this id, not just the first.
    groupedBlocks.erase (std::remove_if (groupedBlocks.begin(), groupedBlocks.end(),
                                         [blockId] (const GroupedBlock& b) { return b.id == blockId; }),
                         groupedBlocks.end());
}

void GrooveTemplate::clearGroupedBlocks()
{
    const juce::ScopedLock sl (lock);
    groupedBlocks.clear();
}

//==============================================================================
void GrooveTemplate::printVelocityDebug (const juce::String& label) const
{
    DeferredTrace trace;
    const juce::ScopedLock sl (lock);

    trace.print ("\n=== GROOVE TEMPLATE VELOCITY DEBUG: %s ===\n", label.toRawUTF8());
    trace.print ("Velocity pattern ID: '%s'\n", velocityPatternID.toRawUTF8());
    trace.print ("Velocity amount: %.3f\n", velocityAmount);
    trace.print ("stepVelocities size: %zu, unmodulatedVelocities size: %zu\n",
                 stepVelocities.size(), unmodulatedVelocities.size());
    trace.print ("Step | Current | Baseline | Status\n");

    // Shows at most the first 16 steps; the count at the end covers every step.
    const auto shown = std::min (stepVelocities.size(), size_t { 16 });
    for (size_t i = 0; i < shown; ++i)
    {
        const float current = stepVelocities[i];
        const char* status = "Normal";
        // A step beyond the baseline vector is reported as "No Baseline", with a dash for its
        // baseline.
        if (i >= unmodulatedVelocities.size())
        {
            status = "No Baseline";
            trace.print ("%4zu | %7.3f | %8s | %s\n", i, current, "-", status);
            continue;
        }

        const float baseline = unmodulatedVelocities[i];
        // Flags a step that sits exactly at the default velocity while its baseline does not;
        // otherwise any gap larger than 0.1 counts as a large change.
        if (current == defaultVelocity && baseline != defaultVelocity)
            status = "RESET TO DEFAULT!";
        else if (std::abs (current - baseline) > 0.1f)
            status = "Large Change";
        trace.print ("%4zu | %7.3f | %8.3f | %s\n", i, current, baseline, status);
    }

    const auto atDefault = std::count (stepVelocities.begin(), stepVelocities.end(), defaultVelocity);
    trace.print ("Steps at exactly 0.8: %d, other steps: %d\n",
                 static_cast<int> (atDefault), static_cast<int> (stepVelocities.size()) - static_cast<int> (atDefault));
}
