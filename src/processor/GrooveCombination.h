#pragma once

#include <JuceHeader.h>

#include <memory>

class GrooveTemplate;
class TemplateLibrary;

/** Combining two grooves, "Groove A" and "Groove B", into a new one by one of
    fourteen numbered methods. The result is a copy of A whose steps take
    their velocity and timing from A, from B or from a weighted mix of both,
    matched by their index over the whole groove (not by position in the bar).

    Mix methods (1, 6, 7 and any unknown number) weight both grooves; where B
    has no such step it counts as silent and on the grid. Pick methods (2 to 5
    and 8 to 14) copy each step from the groove a rule on the step index picks;
    a step picked from B that B does not have keeps A's values.

    Every line of the combination's trace goes to the JUCE logger.
    Message thread only. */
namespace GrooveCombination
{
    /** Method numbers run from 1 to 14; any other number mixes A and B equally. */
    constexpr int firstMethod = 1;
    constexpr int lastMethod = 14;

    /** Stand in for a sample rate or tempo that is not a positive number. */
    constexpr double fallbackSampleRate = 48000.0;
    constexpr double fallbackBpm = 120.0;

    /** The name of a combined groove: the first eight characters of each name
        (spaces made underscores) joined by "+", then "_" and the method's code,
        e.g. "Swing55+Straight_Mix". When the library already holds that name,
        "_1", "_2", ... is appended until the name is free. */
    juce::String makeCombinedGrooveName (const TemplateLibrary& library, const juce::String& nameA,
                                         const juce::String& nameB, int method);

    /** Combines A and B into a clone of A named name. The sample rate and tempo
        set the sample grid the timings are mixed on; random decides the steps
        of method 8 (one nextBool per step of A, in order). The result's
        unmodulated timings and baseline velocities are its combined steps.
        Returns null, after a logger line, when either groove has no steps or
        step arrays shorter than its steps. */
    std::unique_ptr<GrooveTemplate> combine (const GrooveTemplate& grooveA, const GrooveTemplate& grooveB,
                                             int method, const juce::String& name,
                                             double sampleRate, double bpm, juce::Random& random);

    /** The library's side of a combination: copies A and B out of the library
        at the sample rate, combines them under makeCombinedGrooveName and
        stores the result in the library (in memory; no file is written).
        Returns the stored groove's copy, or null, after a logger line, when a
        name is empty, a groove cannot be loaded or is invalid. Each successful
        copy-out fires the library's onTemplateLoaded, the store its
        onLibraryChanged. */
    std::unique_ptr<GrooveTemplate> combineFromLibrary (TemplateLibrary& library, const juce::String& nameA,
                                                        const juce::String& nameB, int method,
                                                        double sampleRate, double bpm, juce::Random& random);
}
