#pragma once

#include <JuceHeader.h>

#include <vector>

class GrooveTemplate;

namespace swingloom::test
{
    /** One hit of a loop as a reading of it places it on the groove's steps. */
    struct PlacedHit
    {
        double position = 0.0; ///< in steps from the groove's step 0, fraction included
        float loudness = 1.0f; ///< how loud it sounds, on any scale shared by the loop's hits
    };

    /** How a groove compares with the hits it should hold. */
    struct GrooveFigures
    {
        int hitSteps = 0;      ///< steps of the groove that hits fall nearest to
        int soundingSteps = 0; ///< steps the groove sounds
        int found = 0, invented = 0;
        double meanTimingError = 0.0, worstTimingError = 0.0; ///< in steps
        int worstStep = -1;
        int loudnessPairs = 0;      ///< pairs of found steps whose hits differ by 6 dB or more
        int loudnessInversions = 0; ///< of those, pairs the groove plays the other way round
        juce::String missed, inventedSteps; ///< the steps, for the report

        double foundShare() const { return hitSteps > 0 ? (double) found / hitSteps : 1.0; }
        double inventedShare() const { return soundingSteps > 0 ? (double) invented / soundingSteps : 0.0; }
        double inversionShare() const { return loudnessPairs > 0 ? (double) loudnessInversions / loudnessPairs : 0.0; }

        /** One line for a report. */
        juce::String summary (double stepMs) const;
    };

    /** Matches each step with the sounding step of the groove, on it or a
        neighbour, that plays nearest to one of its hits (a hit played about
        half a step off may land on either neighbour). Hits that flam, each
        within the flam's reach (in steps) of the first, count as one, on the
        step nearest the first (the earlier of two as near): the groove plays
        one of them. Hits outside
        the groove's 64 steps are left out. Loudness: of two found steps whose
        loudest hits differ by 6 dB or more, the louder must not be played the
        softer. A groove rotated by a beat against the loop, or one whose
        accents are swapped, fails it. */
    GrooveFigures compareGroove (const GrooveTemplate& groove, const std::vector<PlacedHit>& hits, double flamSteps = 0.0);
}
