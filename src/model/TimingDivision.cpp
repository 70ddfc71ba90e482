/*
 * Maps each timing division to its shown name and its steps per bar through one constant table
 * indexed by the enum value. Compile-time checks tie the table to exactly the 28 values and keep
 * every grid within the maximum. Any value outside the table reads the sixteenth-note entry, and
 * divisionForStepsPerBar picks a division for a step count through the same lookup.
 */
#include "model/TimingDivision.h"

namespace Swingloom
{
    namespace
    {
        struct DivisionInfo
        {
            const char* name;
            int stepsPerBar;
        };

        // Indexed by value − 1. Sixteenths and 4:3 both use the 16-step grid.
        constexpr DivisionInfo divisions[] = {
            { "1/4 Notes", 4 },
            { "1/8 Notes", 8 },
            { "1/16 Notes", 16 },
            { "1/32 Notes", 32 },
            { "1/64 Notes", 64 },
            { "1/4 Triplets", 6 },
            { "1/8 Triplets", 12 },
            { "1/16 Triplets", 24 },
            { "1/32 Triplets", 48 },
            { "1/4 Quintuplets (5)", 5 },
            { "1/8 Quintuplets (5)", 10 },
            { "1/16 Quintuplets (5)", 20 },
            { "1/4 Septuplets (7)", 7 },
            { "1/8 Septuplets (7)", 14 },
            { "1/16 Septuplets (7)", 28 },
            { "1/4 Nonuplets (9)", 9 },
            { "1/8 Nonuplets (9)", 18 },
            { "1/16 Nonuplets (9)", 36 },
            { "11 per Bar", 11 },
            { "13 per Bar", 13 },
            { "15 per Bar", 15 },
            { "17 per Bar", 17 },
            { "19 per Bar", 19 },
            { "23 per Bar", 23 },
            { "5:4 Polyrhythm", 20 },
            { "7:4 Polyrhythm", 28 },
            { "3:2 Polyrhythm", 12 },
            { "4:3 Polyrhythm", 16 },
        };

        constexpr auto numDivisions = sizeof (divisions) / sizeof (divisions[0]);
        static_assert (numDivisions == 28);

        constexpr bool noDivisionExceedsTheMaximum()
        {
            for (const auto& d : divisions)
                if (d.stepsPerBar > maxDivisionStepsPerBar)
                    return false;
            return true;
        }
        static_assert (noDivisionExceedsTheMaximum());

        // Any value outside 1..28 (0, negative, 29 and above) falls back to sixteenths.
        const DivisionInfo& lookUp (TimingDivision division) noexcept
        {
            // Subtracting 1 as unsigned wraps 0 and negative values to huge indices, so one
            // comparison rejects them along with 29 and above. Each of these reads entry 2,
            // sixteenth notes with 16 steps.
            const auto index = static_cast<unsigned int> (division) - 1u;
            return index < numDivisions ? divisions[index] : divisions[Sixteenths - 1];
        }
    }

    int getStepsPerBar (TimingDivision division) noexcept
    {
        return lookUp (division).stepsPerBar;
    }

    const char* getTimingDivisionName (TimingDivision division) noexcept
    {
        return lookUp (division).name;
    }

    TimingDivision divisionForStepsPerBar (int division, int stepsPerBar) noexcept
    {
        // The range test is needed because getStepsPerBar reads 16 for an invalid value, which
        // would otherwise let an out-of-range division through with 16 steps.
        if (division >= Quarters && division <= Polyrhythm4Over3
            && getStepsPerBar (static_cast<TimingDivision> (division)) == stepsPerBar)
            return static_cast<TimingDivision> (division);

        // Takes the first match in enum order: 20 steps gives SixteenthQuintuplets, never
        // Polyrhythm5Over4, while 21 steps matches nothing and gives Sixteenths.
        for (int value = Quarters; value <= Polyrhythm4Over3; ++value)
            if (getStepsPerBar (static_cast<TimingDivision> (value)) == stepsPerBar)
                return static_cast<TimingDivision> (value);

        return Sixteenths;
    }
}
