#pragma once

#include <JuceHeader.h>

namespace Swingloom
{
    /** The step grids a groove can be laid out on. A bar is always four quarter
        notes long; the division only says how many equal steps it holds.
        Values outside 1..28 can arrive from stored state and are treated as
        sixteenth notes by both functions below. */
    enum TimingDivision : int
    {
        Quarters = 1,
        Eighths = 2,
        Sixteenths = 3,
        ThirtySeconds = 4,
        SixtyFourths = 5,
        QuarterTriplets = 6,
        EighthTriplets = 7,
        SixteenthTriplets = 8,
        ThirtySecondTriplets = 9,
        QuarterQuintuplets = 10,
        EighthQuintuplets = 11,
        SixteenthQuintuplets = 12,
        QuarterSeptuplets = 13,
        EighthSeptuplets = 14,
        SixteenthSeptuplets = 15,
        QuarterNonuplets = 16,
        EighthNonuplets = 17,
        SixteenthNonuplets = 18,
        ElevenPerBar = 19,
        ThirteenPerBar = 20,
        FifteenPerBar = 21,
        SeventeenPerBar = 22,
        NineteenPerBar = 23,
        TwentyThreePerBar = 24,
        Polyrhythm5Over4 = 25,
        Polyrhythm7Over4 = 26,
        Polyrhythm3Over2 = 27,
        Polyrhythm4Over3 = 28
    };

    /** The largest number of steps per bar any division has (SixtyFourths). */
    constexpr int maxDivisionStepsPerBar = 64;

    /** Steps per bar of a division; 16 for any value outside 1..28.
        Pure and allocation-free: safe on the audio thread. */
    int getStepsPerBar (TimingDivision division) noexcept;

    /** The text shown for a division ("1/16 Notes" for any value outside 1..28).
        The text is static: never free or change it. */
    const char* getTimingDivisionName (TimingDivision division) noexcept;

    /** The division a groove of this many steps per bar plays on: the given
        one when it has that many steps, else the first division that has
        (a stored division that disagrees with its steps, or none), else
        sixteenth notes. The steps always win, so they keep their places. */
    TimingDivision divisionForStepsPerBar (int division, int stepsPerBar) noexcept;
}
