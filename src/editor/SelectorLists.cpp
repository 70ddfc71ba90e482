/*
 * Builds the selector lists' contents: groups template names into ordered category sections, maps
 * a combination method's text to its method number by ordered substring tests, and picks a window
 * scale choice for a stored scale.
 */
#include "editor/SelectorLists.h"

#include "widgets/PresetBrowserDataProvider.h"

#include <map>

std::vector<TemplateListSection> groupTemplatesByCategory (const juce::StringArray& names,
                                                           const std::function<juce::String (const juce::String&)>& categoryOf,
                                                           TemplateListOrder order)
{
    // juce::String's operator< compares by character code: the order the lists promise.
    std::map<juce::String, juce::StringArray> byCategory;
    for (const auto& name : names)
    {
        auto category = categoryOf (name);
        if (category.isEmpty())
            category = "User Creations";
        byCategory[category].add (name);
    }

    // Each category gets a group rank, where 0 comes first, 1 in the middle and 2 last; userLast
    // gives showcase categories 1, so they sort by name among the others.
    const auto rank = [order] (const juce::String& category)
    {
        switch (getTemplateCategoryGroup (category))
        {
            case TemplateCategoryGroup::showcase: return order == TemplateListOrder::full ? 0 : 1;
            case TemplateCategoryGroup::user:     return 2;
            case TemplateCategoryGroup::other:    break;
        }
        return 1;
    };

    std::vector<TemplateListSection> sections;
    // Makes three passes over the name-sorted map, one per rank: with the full order, the
    // categories "Showcase", "Jazz" and "User" come out as Showcase, Jazz, User.
    for (int group = 0; group <= 2; ++group)
        for (const auto& [category, categoryNames] : byCategory)
            if (rank (category) == group)
                sections.push_back ({ category, categoryNames });
    return sections;
}

int getCombinationMethodIndex (const juce::String& methodText)
{
    const auto has = [&methodText] (const char* text) { return methodText.contains (text); };
    const auto hasAnyCase = [&methodText] (const char* text) { return methodText.containsIgnoreCase (text); };
    const auto hasPattern = [&has] (const char* tight, const char* spaced) { return has (tight) || has (spaced); };

    // Order matters here: "Random" is tested before everything else, so "Random Mix" gives 8, not
    // 1.
    if (hasAnyCase ("Random"))
        return 8;
    if (hasAnyCase ("Mix") || methodText == "Mix 50/50")
        return 1;
    if (hasAnyCase ("Alternate") && (hasAnyCase ("Steps") || hasAnyCase ("Eighths")))
        return 2;
    if (hasAnyCase ("Alternate") && hasAnyCase ("Bars"))
        return 3;
    // "6+2 Alt" must be tested before "6+2", which it contains, or it would give 4.
    if (hasPattern ("6+2 Alt", "6 + 2 Alt"))
        return 12;
    if (hasPattern ("6+2", "6 + 2"))
        return 4;
    if (hasPattern ("4+4", "4 + 4"))
        return 5;
    if (hasAnyCase ("Dominant") && has ("A"))
        return 6;
    if (hasAnyCase ("Dominant") && has ("B"))
        return 7;
    // Likewise "14+2" is tested before "4+2": "14+2" contains "4+2" and would otherwise give 9.
    if (hasPattern ("14+2", "14 + 2"))
        return 10;
    if (hasPattern ("4+2", "4 + 2"))
        return 9;
    if (hasPattern ("30+2", "30 + 2"))
        return 11;
    if (hasPattern ("10+2", "10 + 2"))
        return 13;
    if (hasPattern ("10+6", "10 + 6"))
        return 14;
    // This is reached only when nothing above matched, since a bare "Alternate" fails the Steps,
    // Eighths and Bars tests.
    if (methodText == "Alternate" || methodText == "Alt")
        return 2;
    return 1;
}

const std::array<WindowScaleChoice, 3>& getWindowScaleChoices()
{
    static const std::array<WindowScaleChoice, 3> choices { { { 1, "100%", 1.0f }, { 2, "75%", 0.75f }, { 3, "50%", 0.5f } } };
    return choices;
}

const WindowScaleChoice& getWindowScaleChoiceFor (float scale)
{
    const auto& choices = getWindowScaleChoices();
    // For example, 0.8 gives 75 %, 0.65 and NaN give 50 %, and 1.5 gives 100 %.
    if (scale >= 0.9f)
        return choices[0];
    if (scale >= 0.7f)
        return choices[1];
    return choices[2];
}
