/*
 * Builds a new groove from two others by one of fourteen numbered methods and stores it in the
 * template library. combineFromLibrary copies both grooves out of the library, takes a free name
 * from makeCombinedGrooveName, runs combine and saves the result. combine clones A and then walks
 * A's steps. For each step it either blends A and B (mix rule) or copies the step from the groove
 * a per-step rule picks (pick and random rules). The static methods table maps each number to its
 * rule and parameters; methodFor turns any number outside 1..14 into an equal mix.
 */
#include "processor/GrooveCombination.h"

#include "library/TemplateLibrary.h"
#include "model/GrooveTemplate.h"
#include "model/UsableNumber.h"

#include <cmath>
#include <iterator>

namespace
{
    // Every trace line goes out under this prefix, so the combination's lines can be found
    // together in the log.
    const juce::String logPrefix ("TactwrightAudioProcessor::combineGrooves: ");

    void log (const juce::String& text)
    {
        juce::Logger::writeToLog (logPrefix + text);
    }

    enum class Rule
    {
        mix,    // every step weights A and B
        pick,   // B when the step's index modulo period is at least firstFromB, else A
        random  // one coin per step: heads A, tails B
    };

    // weightA and weightB are read only by the mix rule, and period and firstFromB only by the
    // pick rule; the random rule ignores all four.
    struct Method
    {
        const char* description;
        const char* nameCode;
        Rule rule;
        float weightA = 0.0f, weightB = 0.0f;
        int period = 1, firstFromB = 1;
    };

    constexpr Method mix (const char* description, const char* code, float weightA, float weightB)
    {
        return { description, code, Rule::mix, weightA, weightB };
    }

    constexpr Method pick (const char* description, const char* code, int period, int firstFromB)
    {
        return { description, code, Rule::pick, 0.0f, 0.0f, period, firstFromB };
    }

    // Indexed by method number − 1.
    constexpr Method methods[] = {
        mix ("SAMPLE-ACCURATE 50/50 MIX", "Mix", 0.5f, 0.5f),
        pick ("ALTERNATE STEPS (pairs)", "Alt", 4, 2),
        pick ("ALTERNATE BARS", "Bar", 32, 16), // every 16 steps, whatever the steps per bar
        pick ("6+2 PATTERN", "6+2", 8, 6),
        pick ("4+4 PATTERN", "4+4", 8, 4),
        mix ("A DOMINANT", "A75", 0.75f, 0.25f),
        mix ("B DOMINANT", "B75", 0.25f, 0.75f),
        { "RANDOM MIX", "Rnd", Rule::random },
        pick ("4+2 PATTERN", "Cmb", 6, 4),
        pick ("14+2 PATTERN", "Cmb", 16, 14),
        pick ("30+2 PATTERN", "Cmb", 32, 30),
        pick ("6+2 PATTERN (Alt)", "Cmb", 8, 6),
        pick ("10+2 PATTERN", "Cmb", 12, 10),
        pick ("10+6 PATTERN", "Cmb", 16, 10),
    };
    // The table's length must equal lastMethod, or methodFor's index number − 1 could run past its
    // end.
    static_assert (static_cast<int> (std::size (methods)) == GrooveCombination::lastMethod);

    /** What an unknown method number runs: the equal mix, named like the newer methods. */
    constexpr Method unknownMethod = mix (nullptr, "Cmb", 0.5f, 0.5f);

    const Method& methodFor (int number)
    {
        // Numbers outside 1..14, including 0 and negatives, fall to unknownMethod, whose null
        // description makes combine log the fallback.
        const bool known = number >= GrooveCombination::firstMethod && number <= GrooveCombination::lastMethod;
        return known ? methods[number - 1] : unknownMethod;
    }

    int stepCountOf (const GrooveTemplate& groove)
    {
        // The step count is read under the groove's lock so numSteps and numBars come from one
        // state; 16 steps × 2 bars gives 32.
        const juce::ScopedLock sl (groove.getLock());
        return groove.numSteps * groove.numBars;
    }

    /** The value when it is a finite positive number, else the fallback: a
        rate or tempo of 0 must not turn the mixed timings into NaN. */
    double positiveOr (double value, double fallback)
    {
        return Swingloom::isUsable (value) ? value : fallback;
    }

    void copyStep (const GrooveTemplate& source, GrooveTemplate& target, int step)
    {
        target.assignStepVelocity (step, source.getStepVelocity (step));
        target.assignStepTiming (step, source.getStepTiming (step));
    }
}

//==============================================================================
juce::String GrooveCombination::makeCombinedGrooveName (const TemplateLibrary& library, const juce::String& nameA,
                                                        const juce::String& nameB, int method)
{
    // Only the first eight characters of each name are kept, so names that share a start can
    // collide, which the numbering below resolves.
    const auto shortened = [] (const juce::String& name) { return name.substring (0, 8).replace (" ", "_"); };
    const auto base = shortened (nameA) + "+" + shortened (nameB) + "_" + methodFor (method).nameCode;

    // Counting on until a name is free, so that a combination never replaces
    // a groove already in the library.
    const juce::ScopedLock sl (library.getLock());
    // The library's lock is held across every lookup, so all the probes see the same set of names.
    if (library.findTemplate (base) == nullptr)
        return base;

    // Numbers from 1 upward are tried in order until one is free, e.g. "A+B_Mix" taken gives
    // "A+B_Mix_1"; the loop has no upper bound.
    for (int number = 1;; ++number)
        if (const auto numbered = base + "_" + juce::String (number); library.findTemplate (numbered) == nullptr)
            return numbered;
}

std::unique_ptr<GrooveTemplate> GrooveCombination::combine (const GrooveTemplate& grooveA, const GrooveTemplate& grooveB,
                                                            int method, const juce::String& name,
                                                            double sampleRate, double bpm, juce::Random& random)
{
    if (! grooveA.hasValidPattern() || ! grooveB.hasValidPattern())
    {
        log ("One or both templates have invalid patterns");
        return {};
    }

    // Starting from a clone of A means any step the loop leaves untouched keeps A's velocity and
    // timing.
    auto result = grooveA.clone();
    result->setName (name);

    sampleRate = positiveOr (sampleRate, fallbackSampleRate);
    bpm = positiveOr (bpm, fallbackBpm);
    // This is the length of a sixteenth note in samples, e.g. 48000 Hz at 120 BPM gives 48000 × 60
    // / 120 × 0.25 = 6000.
    const double samplesPerSixteenth = sampleRate * 60.0 / bpm * 0.25;
    juce::Logger::writeToLog ("Sample-accurate mixing: SR=" + juce::String (sampleRate) + "Hz, BPM=" + juce::String (bpm, 2)
                              + ", samples/PPQ=" + juce::String (samplesPerSixteenth, 4));

    const auto& rule = methodFor (method);
    if (rule.description != nullptr)
        log (juce::String ("Applying ") + rule.description);
    else
        log ("Unknown method " + juce::String (method) + ", defaulting to SAMPLE-ACCURATE MIX");

    const int stepsA = stepCountOf (grooveA);
    const int stepsB = stepCountOf (grooveB);
    // Only A's steps are visited, so the result always has A's length; steps of B beyond it are
    // ignored.
    for (int step = 0; step < stepsA; ++step)
    {
        if (rule.rule == Rule::mix)
        {
            // A short Groove B thins A out rather than leaving it alone.
            const bool inB = step < stepsB;
            // A step that B lacks counts as velocity 0 and timing 0, so under "A DOMINANT" A's
            // velocity 1.0 becomes 0.75.
            const float velocityA = grooveA.getStepVelocity (step), velocityB = inB ? grooveB.getStepVelocity (step) : 0.0f;
            const double timingA = grooveA.getStepTiming (step), timingB = inB ? grooveB.getStepTiming (step) : 0.0f;

            // The offsets are mixed as sample positions on the sixteenth-note grid.
            const double mixedSamples = rule.weightB * timingB * samplesPerSixteenth
                                      + rule.weightA * timingA * samplesPerSixteenth;
            result->assignStepVelocity (step, rule.weightA * velocityA + rule.weightB * velocityB);
            // Dividing by the same samplesPerSixteenth returns the offset to sixteenth units, so
            // the result equals weightA × timingA + weightB × timingB; timings 0.2 and −0.1 at
            // 0.75/0.25 give 0.125.
            result->assignStepTiming (step, static_cast<float> (mixedSamples / samplesPerSixteenth));
            continue;
        }

        // For pick methods, "Alt" (period 4, firstFromB 2) takes steps 0,1 from A, 2,3 from B, 4,5
        // from A, and so on. For the random method, each step consumes exactly one nextBool, and
        // false picks B.
        const bool fromB = rule.rule == Rule::random ? ! random.nextBool()
                                                     : step % rule.period >= rule.firstFromB;
        if (! fromB)
            copyStep (grooveA, *result, step);
        else if (step < stepsB)
            copyStep (grooveB, *result, step);
    }

    // Records the combined steps as the result's baseline, so later modulation starts from them
    // rather than from A's.
    result->saveUnmodulatedTimings();
    return result;
}

std::unique_ptr<GrooveTemplate> GrooveCombination::combineFromLibrary (TemplateLibrary& library, const juce::String& nameA,
                                                                       const juce::String& nameB, int method,
                                                                       double sampleRate, double bpm, juce::Random& random)
{
    // The empty-name check comes first, so nothing is looked up or logged as a start for a call
    // that cannot succeed.
    if (nameA.isEmpty() || nameB.isEmpty())
    {
        log ("Empty groove names provided");
        return {};
    }

    log ("Starting SAMPLE-ACCURATE combination - " + nameA + " + " + nameB + " (method " + juce::String (method) + ")");

    GrooveTemplate grooveA, grooveB;
    // B is loaded only after A succeeds, so a bad A name never triggers a load of B.
    if (! library.loadTemplate (nameA, grooveA, sampleRate))
    {
        log ("Failed to load groove A: " + nameA);
        return {};
    }
    if (! library.loadTemplate (nameB, grooveB, sampleRate))
    {
        log ("Failed to load groove B: " + nameB);
        return {};
    }

    const auto name = makeCombinedGrooveName (library, nameA, nameB, method);
    auto combined = combine (grooveA, grooveB, method, name, sampleRate, bpm, random);
    // Only a non-null result is stored, so an invalid pattern leaves the library unchanged while
    // its name was still reserved only in the lookup.
    if (combined != nullptr)
        library.saveTemplate (name, *combined);
    return combined;
}
