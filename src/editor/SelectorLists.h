#pragma once

#include <JuceHeader.h>

#include <array>
#include <functional>
#include <vector>

/** What the main panel's selector lists and its scale menu are made of, as
    free functions of their inputs: the template lists' categories in order,
    the method number a combination method's text stands for, and the window
    scales. */

/** The two orders the template lists put their categories in. Both list the
    showcase categories, then every other, then the user's own, each group by
    category name (exact comparison by character code); "user last" lists the
    showcase categories among the others. */
enum class TemplateListOrder
{
    full,    // "Factory Presets" and "Showcase" first: Groove A and B filled together
    userLast // "Custom Grooves", "User" and "Custom" last, nothing first
};

/** One category heading of a template list and the names under it. */
struct TemplateListSection
{
    juce::String category;
    juce::StringArray names;
};

/** The names grouped by category in the given order; each category keeps the
    order its names arrived in, and only categories with names are listed.
    categoryOf gives a name's category; an empty one counts as "User Creations". */
std::vector<TemplateListSection> groupTemplatesByCategory (const juce::StringArray& names,
                                                           const std::function<juce::String (const juce::String&)>& categoryOf,
                                                           TemplateListOrder order);

/** The method number (1 to 14) a combination method's text stands for, by
    the first test that matches: "random" gives 8; "mix" or exactly "Mix 50/50"
    1; "alternate" with "steps" or "eighths" 2; "alternate" with "bars" 3;
    "6+2 Alt" 12; "6+2" 4; "4+4" 5; "dominant" with "A" 6; "dominant" with "B"
    7; "14+2" 10; "4+2" 9; "30+2" 11; "10+2" 13; "10+6" 14 (each "N+M" also
    written "N + M"); exactly "Alternate" or "Alt" 2; anything else 1. Words in
    lower case above ignore letter case; the others do not. The fourteen texts
    of the method list give their own item ids. */
int getCombinationMethodIndex (const juce::String& methodText);

/** One window scale the scale menu offers: its item id, its text (also the
    scale button's) and the scale. */
struct WindowScaleChoice
{
    int itemId;
    const char* text;
    float scale;
};

/** 100 % (id 1), 75 % (id 2) and 50 % (id 3). */
const std::array<WindowScaleChoice, 3>& getWindowScaleChoices();

/** The choice a stored scale counts as: 100 % from 0.9 up, 75 % from 0.7, else 50 %. */
const WindowScaleChoice& getWindowScaleChoiceFor (float scale);
