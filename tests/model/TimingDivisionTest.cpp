/*
 * Checks the division table both ways: each enumerator's integer value, display name and steps per
 * bar against a fixed list of rows, and that any integer outside 1 to 28 cast to the enum falls
 * back to the 1/16 grid and its name.
 */
#include "model/TimingDivision.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
    // One expected row: the integer the enumerator must equal, the enumerator itself, its exact
    // display name and the number of steps it lays out in one bar.
    struct DivisionRow
    {
        int value;
        Swingloom::TimingDivision enumerator;
        const char* name;
        int stepsPerBar;
    };

    const DivisionRow divisionTable[] = {
        { 1, Swingloom::Quarters, "1/4 Notes", 4 },
        { 2, Swingloom::Eighths, "1/8 Notes", 8 },
        { 3, Swingloom::Sixteenths, "1/16 Notes", 16 },
        { 4, Swingloom::ThirtySeconds, "1/32 Notes", 32 },
        { 5, Swingloom::SixtyFourths, "1/64 Notes", 64 },
        { 6, Swingloom::QuarterTriplets, "1/4 Triplets", 6 },
        { 7, Swingloom::EighthTriplets, "1/8 Triplets", 12 },
        { 8, Swingloom::SixteenthTriplets, "1/16 Triplets", 24 },
        { 9, Swingloom::ThirtySecondTriplets, "1/32 Triplets", 48 },
        { 10, Swingloom::QuarterQuintuplets, "1/4 Quintuplets (5)", 5 },
        { 11, Swingloom::EighthQuintuplets, "1/8 Quintuplets (5)", 10 },
        { 12, Swingloom::SixteenthQuintuplets, "1/16 Quintuplets (5)", 20 },
        { 13, Swingloom::QuarterSeptuplets, "1/4 Septuplets (7)", 7 },
        { 14, Swingloom::EighthSeptuplets, "1/8 Septuplets (7)", 14 },
        { 15, Swingloom::SixteenthSeptuplets, "1/16 Septuplets (7)", 28 },
        { 16, Swingloom::QuarterNonuplets, "1/4 Nonuplets (9)", 9 },
        { 17, Swingloom::EighthNonuplets, "1/8 Nonuplets (9)", 18 },
        { 18, Swingloom::SixteenthNonuplets, "1/16 Nonuplets (9)", 36 },
        { 19, Swingloom::ElevenPerBar, "11 per Bar", 11 },
        { 20, Swingloom::ThirteenPerBar, "13 per Bar", 13 },
        { 21, Swingloom::FifteenPerBar, "15 per Bar", 15 },
        { 22, Swingloom::SeventeenPerBar, "17 per Bar", 17 },
        { 23, Swingloom::NineteenPerBar, "19 per Bar", 19 },
        { 24, Swingloom::TwentyThreePerBar, "23 per Bar", 23 },
        { 25, Swingloom::Polyrhythm5Over4, "5:4 Polyrhythm", 20 },
        { 26, Swingloom::Polyrhythm7Over4, "7:4 Polyrhythm", 28 },
        { 27, Swingloom::Polyrhythm3Over2, "3:2 Polyrhythm", 12 },
        { 28, Swingloom::Polyrhythm4Over3, "4:3 Polyrhythm", 16 },
    };
}

TEST (TimingDivision, EveryDivisionHasItsValueNameAndStepsPerBar)
{
    for (const auto& row : divisionTable)
    {
        // Tags any failure with the row's integer, so a mismatch names the division.
        SCOPED_TRACE (row.value);
        EXPECT_EQ (static_cast<int> (row.enumerator), row.value);
        EXPECT_STREQ (Swingloom::getTimingDivisionName (row.enumerator), row.name);
        EXPECT_EQ (Swingloom::getStepsPerBar (row.enumerator), row.stepsPerBar);
        // Every row's grid must fit within maxDivisionStepsPerBar; the largest grid in the table
        // is 64, for 1/64 notes.
        EXPECT_LE (row.stepsPerBar, Swingloom::maxDivisionStepsPerBar);
    }
}

TEST (TimingDivision, ValuesOutsideTheTableAreSixteenths)
{
    // 0 and 29 sit just outside the 1 to 28 range the table covers; the others reach the far ends
    // of int, negatives included.
    for (const int value : { 0, -1, 29, 1000, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE (value);
        // The cast builds an enumerator that no row names, so both lookups must take their
        // fallback.
        const auto division = static_cast<Swingloom::TimingDivision> (value);
        EXPECT_EQ (Swingloom::getStepsPerBar (division), 16);
        EXPECT_STREQ (Swingloom::getTimingDivisionName (division), "1/16 Notes");
    }
}
