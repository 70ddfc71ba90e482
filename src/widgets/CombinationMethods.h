#pragma once

#include <JuceHeader.h>

#include <array>

/** One way of combining Groove A with Groove B as the interface lists it: the
    group it is listed under, its text, and the method number the processor's
    combination takes for it (1 to 14). */
struct CombinationMethodItem
{
    const char* group;
    const char* text;
    int method;
};

/** The fourteen methods in list order, group by group ("Blend", "Alternate",
    "Complex"); the method numbers are not in numeric order. The method
    selector uses the method numbers as its item ids, and the preset browser
    lists the same texts, so a text chosen in the browser finds its item. */
const std::array<CombinationMethodItem, 14>& getCombinationMethodItems();

/** The three groups in list order. */
juce::StringArray getCombinationMethodGroups();
