// The combination methods as the preset browser lists them. The texts are the
// ones the main panel's method selector carries, so a chosen text finds its
// method id there.
#include "widgets/PresetBrowserDataProvider.h"

namespace
{
    class CombinationMethodProvider final : public PresetBrowserDataProvider
    {
    public:
        CombinationMethodProvider()
            : blendMethods ({ "Mix 50/50", "A Dominant (75/25)", "B Dominant (25/75)", "Random Mix" }),
              alternateMethods ({ "Alternate Eighths", "Alternate Bars", "4+4 Pattern" }),
              complexMethods ({ "4+2 Pattern", "6+2 Pattern", "6+2 Alt Pattern", "10+2 Pattern", "10+6 Pattern",
                                "14+2 Pattern", "30+2 Pattern" })
        {
        }

        juce::StringArray getCategories() const override { return { "Blend", "Alternate", "Complex" }; }

        juce::StringArray getItemsInCategory (const juce::String& category) const override
        {
            if (category == "Blend")
                return blendMethods;
            if (category == "Alternate")
                return alternateMethods;
            if (category == "Complex")
                return complexMethods;
            return {};
        }

        juce::String getCategoryForItem (const juce::String& item) const override
        {
            return findFirstCategoryListing (item);
        }

        juce::StringArray getAllItems() const override
        {
            juce::StringArray all (blendMethods);
            all.addArray (alternateMethods);
            all.addArray (complexMethods);
            return all;
        }

        juce::String getTitle() const override { return "Combination Method"; }
        juce::String getSubtitle() const override { return "Choose how Groove A and B are merged"; }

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

    private:
        const juce::StringArray blendMethods;
        const juce::StringArray alternateMethods;
        const juce::StringArray complexMethods;
    };
}

std::unique_ptr<PresetBrowserDataProvider> makeCombinationMethodProvider()
{
    return std::make_unique<CombinationMethodProvider>();
}
