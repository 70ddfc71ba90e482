/*
 * Builds the step grid's timing-division selector from one fixed table that pairs each combo-box
 * id with its label, its division and whether a separator comes before it. Filling the combo box
 * and both lookups walk that table in list order, so an edit to one entry reaches all three. The
 * info line is worked out from getStepsPerBar alone and does not read the table.
 */
#include "widgets/TimingDivisionItems.h"

using namespace Swingloom;

const std::array<TimingDivisionItem, 17>& getTimingDivisionItems()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. The separator flags open the triplet, quintuplet, septuplet and nonuplet families.
    static const std::array<TimingDivisionItem, 17> items { {
        { 1, "1/4 Notes", Quarters, false },
        { 2, "1/8 Notes", Eighths, false },
        { 3, "1/16 Notes", Sixteenths, false },
        { 4, "1/32 Notes", ThirtySeconds, false },
        { 5, "1/64 Notes", SixtyFourths, false },
        { 6, "1/4 Triplets", QuarterTriplets, true },
        { 7, "1/8 Triplets", EighthTriplets, false },
        { 8, "1/16 Triplets", SixteenthTriplets, false },
        { 9, "1/4 Quintuplets", QuarterQuintuplets, true },
        { 10, "1/8 Quintuplets", EighthQuintuplets, false },
        { 11, "1/16 Quintuplets", SixteenthQuintuplets, false },
        { 12, "1/4 Septuplets", QuarterSeptuplets, true },
        { 13, "1/8 Septuplets", EighthSeptuplets, false },
        { 14, "1/16 Septuplets", SixteenthSeptuplets, false },
        { 15, "1/4 Nonuplets", QuarterNonuplets, true },
        { 16, "1/8 Nonuplets", EighthNonuplets, false },
        { 17, "1/16 Nonuplets", SixteenthNonuplets, false },
    } };
    return items;
}

void addTimingDivisionItems (juce::ComboBox& selector)
{
    for (const auto& item : getTimingDivisionItems())
    {
        if (item.separatorBefore)
            selector.addSeparator();
        selector.addItem (item.text, item.itemId);
    }
}

TimingDivision getDivisionForItemText (const juce::String& text)
{
    for (const auto& item : getTimingDivisionItems())
        if (text.contains (item.text))
            return item.division;
    return Sixteenths;
}

int getItemIdForDivision (int division)
{
    for (const auto& item : getTimingDivisionItems())
        if ((int) item.division == division)
            return item.itemId;
    // Id 3 is the "1/16 Notes" item, which matches the text lookup's fallback.
    return 3;
}

juce::String getTimingInfoText (int division)
{
    const int stepsPerBar = getStepsPerBar (static_cast<TimingDivision> (division));
    return "Steps per bar: " + juce::String (stepsPerBar) + " (Total: " + juce::String (4 * stepsPerBar) + ")";
}
