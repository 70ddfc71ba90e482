// The combination methods as the preset browser lists them. The texts are the
// ones the main panel's method selector carries, so a chosen text finds its
// method id there.
#include "widgets/PresetBrowserDataProvider.h"

#include "widgets/CombinationMethods.h"

namespace
{
    // Answers every query from the one item table, so the browser's categories, their items and
    // their order are those of getCombinationMethodItems.
    class CombinationMethodProvider final : public PresetBrowserDataProvider
    {
    public:
        juce::StringArray getCategories() const override { return getCombinationMethodGroups(); }

        // Walks the whole table and keeps the texts whose group matches exactly, in table order; a
        // category not in the table gives an empty list.
        juce::StringArray getItemsInCategory (const juce::String& category) const override
        {
            juce::StringArray texts;
            for (const auto& item : getCombinationMethodItems())
                if (category == item.group)
                    texts.add (item.text);
            return texts;
        }

        juce::String getCategoryForItem (const juce::String& item) const override
        {
            return findFirstCategoryListing (item);
        }

        // All fourteen texts, group after group in table order, with no category headings among
        // them.
        juce::StringArray getAllItems() const override
        {
            juce::StringArray all;
            for (const auto& item : getCombinationMethodItems())
                all.add (item.text);
            return all;
        }

        juce::String getTitle() const override { return "Combination Method"; }
        juce::String getSubtitle() const override { return "Choose how Groove A and B are merged"; }

        // Describes the three groups of getCombinationMethodGroups; any other name gets an empty
        // description.
        juce::String getCategoryDescription (const juce::String& category) const override
        {
            if (category == "Blend")
                return "Averaging methods that mix the timing of both grooves simultaneously. "
                       "Each step blends Groove A and B at the specified ratio.";
            if (category == "Alternate")
                return "Switching methods that alternate between Groove A and B in equal segments. "
                       "Creates a back-and-forth feel between two timing sources.";
            if (category == "Complex")
                return "Unequal alternating patterns with asymmetric A/B ratios. "
                       "The first number is steps from Groove A, the second from Groove B.";
            return {};
        }
    };
}

// A new provider on each call; it holds no state, so callers may make as many as they need and
// each owns its own.
std::unique_ptr<PresetBrowserDataProvider> makeCombinationMethodProvider()
{
    return std::make_unique<CombinationMethodProvider>();
}
