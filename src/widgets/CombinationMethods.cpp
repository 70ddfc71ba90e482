/*
 * Holds the fixed table of combination methods and the list of their groups, which the method
 * selector and the preset browser both read.
 */
#include "widgets/CombinationMethods.h"

const std::array<CombinationMethodItem, 14>& getCombinationMethodItems()
{
    // A function-local static built once on first call, so the returned reference stays valid for
    // the program's life; the method numbers are each of 1 to 14 exactly once.
    static const std::array<CombinationMethodItem, 14> items { {
        { "Blend", "Mix 50/50", 1 },
        { "Blend", "A Dominant (75/25)", 6 },
        { "Blend", "B Dominant (25/75)", 7 },
        { "Blend", "Random Mix", 8 },
        { "Alternate", "Alternate Eighths", 2 },
        { "Alternate", "Alternate Bars", 3 },
        { "Alternate", "4+4 Pattern", 5 },
        { "Complex", "4+2 Pattern", 9 },
        { "Complex", "6+2 Pattern", 4 },
        { "Complex", "6+2 Alt Pattern", 12 },
        { "Complex", "10+2 Pattern", 13 },
        { "Complex", "10+6 Pattern", 14 },
        { "Complex", "14+2 Pattern", 10 },
        { "Complex", "30+2 Pattern", 11 },
    } };
    return items;
}

juce::StringArray getCombinationMethodGroups()
{
    return { "Blend", "Alternate", "Complex" };
}
