// The step grid's timing-division selector tables.
#include "widgets/TimingDivisionItems.h"

#include <gtest/gtest.h>

// Item IDs are position plus one. Division numbers skip 9 between the triplets and the
// quintuplets, and a separator starts each tuplet family.
TEST (TimingDivisionItems, SeventeenItemsInFamiliesWithTheirDivisionsAndSteps)
{
    struct Expected
    {
        const char* text;
        int division, stepsPerBar;
        bool separatorBefore;
    };
    // Steps per bar follow from note and tuplet, e.g. 1/8 Triplets give 12 and 1/16 Quintuplets
    // give 20.
    const Expected expected[] = {
        { "1/4 Notes", 1, 4, false },        { "1/8 Notes", 2, 8, false },
        { "1/16 Notes", 3, 16, false },      { "1/32 Notes", 4, 32, false },
        { "1/64 Notes", 5, 64, false },      { "1/4 Triplets", 6, 6, true },
        { "1/8 Triplets", 7, 12, false },    { "1/16 Triplets", 8, 24, false },
        { "1/4 Quintuplets", 10, 5, true },  { "1/8 Quintuplets", 11, 10, false },
        { "1/16 Quintuplets", 12, 20, false }, { "1/4 Septuplets", 13, 7, true },
        { "1/8 Septuplets", 14, 14, false }, { "1/16 Septuplets", 15, 28, false },
        { "1/4 Nonuplets", 16, 9, true },    { "1/8 Nonuplets", 17, 18, false },
        { "1/16 Nonuplets", 18, 36, false },
    };

    const auto& items = getTimingDivisionItems();
    for (size_t i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (expected[i].text);
        EXPECT_EQ (items[i].itemId, (int) i + 1);
        EXPECT_STREQ (items[i].text, expected[i].text);
        EXPECT_EQ ((int) items[i].division, expected[i].division);
        EXPECT_EQ (Swingloom::getStepsPerBar (items[i].division), expected[i].stepsPerBar);
        EXPECT_EQ (items[i].separatorBefore, expected[i].separatorBefore);

        // An item's own text maps back to its division, and the division to the item.
        EXPECT_EQ ((int) getDivisionForItemText (items[i].text), expected[i].division);
        // Each item round-trips: its text gives its division, and that division gives its ID.
        EXPECT_EQ (getItemIdForDivision (expected[i].division), (int) i + 1);
    }

    // Filling a ComboBox must give the same 17 items; index 8 is the ninth item, with ID 9.
    juce::ComboBox selector;
    addTimingDivisionItems (selector);
    EXPECT_EQ (selector.getNumItems(), 17);
    EXPECT_EQ (selector.getItemText (8), "1/4 Quintuplets");
    EXPECT_EQ (selector.getItemId (8), 9);
    int separators = 0;
    // Walks the root popup menu counting separator entries: one before each of the four tuplet
    // families.
    for (juce::PopupMenu::MenuItemIterator it (*selector.getRootMenu()); it.next();)
        separators += it.getItem().isSeparator ? 1 : 0;
    EXPECT_EQ (separators, 4);
}

TEST (TimingDivisionItems, DivisionsWithoutAnItemShowSixteenthsAndUnknownTextsMeanSixteenths)
{
    // Divisions without an item, including 9 and values outside 1..18, show ID 3, the 1/16 Notes
    // item.
    for (const int division : { 9, 19, 20, 27, 28, 0, 99 })
        EXPECT_EQ (getItemIdForDivision (division), 3) << division;

    EXPECT_EQ ((int) getDivisionForItemText ("Something else"), 3);
    EXPECT_EQ ((int) getDivisionForItemText (""), 3);
    // The engine's names of the tuplet families carry a count but still map.
    EXPECT_EQ ((int) getDivisionForItemText ("1/4 Quintuplets (5)"), 10);
}

// The text shows steps per bar and four bars' worth: 13 steps give a total of 52. Division 20
// still gets a count, and 0 falls back to 16.
TEST (TimingDivisionItems, TheInfoLabelCountsStepsPerBarAndFourBars)
{
    const std::pair<int, const char*> cases[] = {
        { 3, "Steps per bar: 16 (Total: 64)" }, { 10, "Steps per bar: 5 (Total: 20)" },
        { 20, "Steps per bar: 13 (Total: 52)" }, { 14, "Steps per bar: 14 (Total: 56)" },
        { 1, "Steps per bar: 4 (Total: 16)" },   { 0, "Steps per bar: 16 (Total: 64)" },
    };
    for (const auto& [division, text] : cases)
        EXPECT_EQ (getTimingInfoText (division), juce::String (text)) << division;
}
