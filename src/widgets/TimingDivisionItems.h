#pragma once

#include <JuceHeader.h>

#include "model/TimingDivision.h"

#include <array>

/** One entry of the step grid's timing-division selector. Item ids and
    divisions agree up to 8 and differ from item 9 on: the 1/32 triplets
    (division 9), the per-bar divisions and the polyrhythms have no item. */
struct TimingDivisionItem
{
    int itemId;
    const char* text;
    Swingloom::TimingDivision division;
    bool separatorBefore;
};

/** The selector's 17 items in list order. */
const std::array<TimingDivisionItem, 17>& getTimingDivisionItems();

/** Fills a combo box with the items, their ids and the separators between the
    families (plain, triplets, quintuplets, septuplets, nonuplets). */
void addTimingDivisionItems (juce::ComboBox& selector);

/** The division an item's text stands for: the first item text (in list
    order) that the text contains; sixteenth notes when none does. */
Swingloom::TimingDivision getDivisionForItemText (const juce::String& text);

/** The id of the item for a division; the sixteenth-note item (3) for a
    division that has none. */
int getItemIdForDivision (int division);

/** The line under the selector: "Steps per bar: n (Total: 4n)". */
juce::String getTimingInfoText (int division);
