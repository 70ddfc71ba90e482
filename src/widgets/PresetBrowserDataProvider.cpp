/*
 * Holds the shared lookup that providers use to find the first category listing an item.
 */
#include "widgets/PresetBrowserDataProvider.h"

juce::String PresetBrowserDataProvider::findFirstCategoryListing (const juce::String& item) const
{
    for (const auto& category : getCategories())
        if (getItemsInCategory (category).contains (item))
            return category;
    return "Unknown";
}
