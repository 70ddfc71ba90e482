#pragma once

#include <JuceHeader.h>

#include <memory>

class TactwrightAudioProcessor;

/** What the preset browser lists: categories, the items of each, the category
    of an item, a title, a subtitle and a description per category. Items are
    plain strings; whoever opens the browser acts on the chosen string.

    Unknown names never fail: an unknown category has no items and an empty
    description. Name comparisons are exact. A provider is made for one opening
    of the browser and deleted with it. Message thread only. */
class PresetBrowserDataProvider
{
public:
    virtual ~PresetBrowserDataProvider() = default;

    /** The category names, in display order. */
    virtual juce::StringArray getCategories() const = 0;
    /** The items of a category, in display order; empty for an unknown category. */
    virtual juce::StringArray getItemsInCategory (const juce::String& category) const = 0;
    virtual juce::String getCategoryForItem (const juce::String& item) const = 0;
    /** Every item, in display order: what the browser's "All" row lists. */
    virtual juce::StringArray getAllItems() const = 0;
    virtual juce::String getTitle() const = 0;
    virtual juce::String getSubtitle() const = 0;
    /** The detail column's text for a category; empty for an unknown one. */
    virtual juce::String getCategoryDescription (const juce::String& category) const = 0;

protected:
    /** The first category, in display order, whose items contain the item;
        "Unknown" when none does. */
    juce::String findFirstCategoryListing (const juce::String& item) const;
};

/** The 14 ways of combining Groove A and Groove B, in three categories. */
std::unique_ptr<PresetBrowserDataProvider> makeCombinationMethodProvider();

/** The processor's velocity patterns by category, with "None" first under
    "All". Lists nothing without a processor or pattern library. The processor
    is not owned and must outlive the provider. */
std::unique_ptr<PresetBrowserDataProvider> makeVelocityPatternProvider (TactwrightAudioProcessor* processor);

/** Where a template category is listed: the showcase categories ("Factory
    Presets", "Showcase") first, the user's own ("Custom Grooves", "User",
    "Custom") last, every other between them. Exact comparison. */
enum class TemplateCategoryGroup
{
    showcase,
    other,
    user
};
TemplateCategoryGroup getTemplateCategoryGroup (const juce::String& category);

/** The processor's template library by category, showcase categories first
    and the user's own last. Lists nothing without a processor. The processor
    is not owned and must outlive the provider. */
std::unique_ptr<PresetBrowserDataProvider> makeTemplatePresetProvider (TactwrightAudioProcessor* processor,
                                                                       const juce::String& title,
                                                                       const juce::String& subtitle);
