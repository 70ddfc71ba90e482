/*
 * Tests the list builders behind the editor's selectors. They group template names into category
 * sections in either of two orders, map a combination method's text to its number, and map a
 * stored window scale to a scale choice. Each test feeds fixed inputs and compares the exact
 * result, so a change to any order or fallback shows here.
 */
#include "editor/SelectorLists.h"
#include "widgets/CombinationMethods.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    /** The categories of the sections, in order. */
    juce::StringArray categoriesOf (const std::vector<TemplateListSection>& sections)
    {
        // Keeps the sections' order and any repeats, so a test sees exactly the order
        // groupTemplatesByCategory chose.
        juce::StringArray categories;
        for (const auto& section : sections)
            categories.add (section.category);
        return categories;
    }
}

TEST (SelectorLists, TheTwoTemplateOrdersPutTheShowcaseFirstOnlyInTheFullOne)
{
    // There are five distinct categories, one of them empty. The empty one comes back as the User
    // Creations section: that name appears in both results, yet no name maps to it.
    const std::map<juce::String, juce::String> categories {
        { "Mine", "User" }, { "Preset", "Factory Presets" }, { "Boom", "Hip Hop" }, { "Demo", "Showcase" },
        { "Loose", "" }, { "Bap", "Hip Hop" },
    };
    const juce::StringArray names { "Mine", "Preset", "Boom", "Demo", "Loose", "Bap" };
    const auto categoryOf = [&categories] (const juce::String& name) { return categories.at (name); };

    // In the full order, Showcase sits right after Factory Presets and ahead of Hip Hop. In
    // userLast, Showcase sorts among the others, with H before S. Both orders end with User
    // Creations, then User.
    const auto full = groupTemplatesByCategory (names, categoryOf, TemplateListOrder::full);
    EXPECT_EQ (categoriesOf (full),
               (juce::StringArray { "Factory Presets", "Showcase", "Hip Hop", "User Creations", "User" }));

    const auto userLast = groupTemplatesByCategory (names, categoryOf, TemplateListOrder::userLast);
    EXPECT_EQ (categoriesOf (userLast),
               (juce::StringArray { "Factory Presets", "Hip Hop", "Showcase", "User Creations", "User" }));

    // A category keeps its names in the order they came.
    EXPECT_EQ (userLast[1].names, (juce::StringArray { "Boom", "Bap" }));
}

TEST (SelectorLists, CategoriesSortByCharacterCodeWithinTheirGroup)
{
    const juce::StringArray names { "a", "b", "c", "d", "e" };
    const std::map<juce::String, juce::String> categories {
        { "a", "custom grooves" }, { "b", "Custom Grooves" }, { "c", "Custom" }, { "d", "User" }, { "e", "Zed" },
    };
    // Zed sorts before custom grooves, since 'Z' is 90 and 'c' is 99. Custom, Custom Grooves and
    // User come last as the user's own, while lower-case custom grooves stays with the others.
    const auto sections = groupTemplatesByCategory (names, [&] (const juce::String& n) { return categories.at (n); },
                                                    TemplateListOrder::full);

    // Lower case sorts after upper case, and only the exact names are the user's own.
    EXPECT_EQ (categoriesOf (sections),
               (juce::StringArray { "Zed", "custom grooves", "Custom", "Custom Grooves", "User" }));
}

TEST (SelectorLists, EachMethodTextMapsToItsMethodNumber)
{
    // The method list's own texts give their item ids.
    for (const auto& item : getCombinationMethodItems())
        EXPECT_EQ (getCombinationMethodIndex (item.text), item.method) << item.text;

    // Unknown or empty text gives 1. Words such as alternate match in any case, so ALTERNATE BARS
    // gives 3 and alternate steps gives 2.
    const std::pair<const char*, int> others[] = {
        { "Alternate", 2 }, { "Alt", 2 }, { "Unknown", 1 }, { "", 1 },
        { "random blend", 8 }, { "MIX", 1 }, { "alternate steps", 2 }, { "ALTERNATE BARS", 3 },
        { "6 + 2 Alt", 12 }, { "14 + 2", 10 }, { "dominant b", 1 }, // "B" is looked for in its case
    };
    for (const auto& [text, index] : others)
        EXPECT_EQ (getCombinationMethodIndex (text), index) << text;
}

TEST (SelectorLists, AStoredScaleShowsAsTheNearestChoiceBelowIt)
{
    // 0.9 shows 100% and 0.65 shows 50%, so the choice is not simply the closest value. The table
    // pins each mapping exactly.
    const std::pair<float, const char*> cases[] = {
        { 1.0f, "100%" }, { 0.9f, "100%" }, { 0.8f, "75%" }, { 0.7f, "75%" }, { 0.65f, "50%" }, { 0.5f, "50%" },
    };
    for (const auto& [scale, text] : cases)
        EXPECT_STREQ (getWindowScaleChoiceFor (scale).text, text) << scale;
}
