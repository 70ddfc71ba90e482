#pragma once

#include <JuceHeader.h>

#include "widgets/PresetBrowserDataProvider.h"

#include <memory>

/** Where the user is in the preset browser, without any window: the search
    text, the category rows ("All" first, then the provider's categories that
    the search leaves), the current category, the item rows and the highlighted
    item, and what each key means.

    The search narrows items by their text only (trimmed, any letter case);
    a category stays listed while one of its items matches. A current category
    that the search removes falls back to "All". Nothing is cached from the
    provider beyond the two row lists, which are rebuilt by every refresh.

    Owns the provider. Message thread only. */
class PresetBrowserState
{
public:
    /** Lists "All" with every item and nothing highlighted. A null provider
        lists nothing. */
    explicit PresetBrowserState (std::unique_ptr<PresetBrowserDataProvider> provider);

    /** The provider's title, or "Preset Browser" without one. */
    juce::String getTitle() const;
    juce::String getSubtitle() const;

    //==============================================================================
    // Rows

    /** Stores the search text and rebuilds both row lists. */
    void setSearchText (const juce::String& text);
    /** The search text trimmed and in lower case; empty matches everything. */
    const juce::String& getQuery() const noexcept { return query; }

    /** Rebuilds the category rows for the query, falls back to "All" when the
        current category is no longer among them, then rebuilds the items. */
    void refreshCategories();
    /** Rebuilds the item rows of the current category (every item under
        "All") for the query; nothing is highlighted afterwards. */
    void refreshItems();

    const juce::StringArray& getCategoryRows() const noexcept { return categories; }
    const juce::StringArray& getItemRows() const noexcept { return filteredItems; }

    /** The current category; empty means "All". */
    const juce::String& getCurrentCategory() const noexcept { return currentCategory; }
    /** Whether the row is drawn as the current category. */
    bool isCurrentCategoryRow (int row) const;
    /** The number shown beside a category row: all of the provider's items for
        "All", else the category's items, whatever the search. */
    int getItemCountForCategoryRow (int row) const;

    /** Makes the row's category current (row 0 is "All") and rebuilds the
        items; false, changing nothing, for a row that is not listed. */
    bool chooseCategoryRow (int row);
    /** The category row before the current one; "All" from the first
        category, from "All" or from a category no longer listed. */
    void previousCategory();
    /** The category row after the current one, never past the last. */
    void nextCategory();

    //==============================================================================
    // Highlighted item

    /** Index into getItemRows(), or -1. */
    int getSelectedIndex() const noexcept { return selectedIndex; }
    /** The highlighted item's text, or empty. */
    juce::String getSelectedItem() const;
    /** Highlights the item; false, changing nothing, for an index outside the rows. */
    bool highlightItem (int index);
    /** Steps the highlight by step (-1 or +1), wrapping at both ends: from
        no highlight +1 goes to the first item and -1 to the last. Returns the
        new index, or -1 (changing nothing) when there are no items. */
    int moveSelection (int step);

    /** The detail column: the highlighted item with its category and that
        category's description; else the current category and its
        description; else (under "All") only "Select a preset". */
    struct Details
    {
        juce::String name, category, description;
    };
    Details getDetails() const;

    //==============================================================================
    /** What a key means to the browser. Keys with Shift, Ctrl or Alt mean
        nothing. Left and Right change the category here already; the caller
        carries out the others. */
    enum class KeyAction
    {
        notUsed,          // the key travels on
        usedOnly,         // used, nothing to do (Return with nothing highlighted)
        dismiss,          // Escape: close without a choice
        chooseSelected,   // Return: choose the highlighted item
        previousItem,     // Up: moveSelection (-1)
        nextItem,         // Down: moveSelection (+1)
        categoryChanged   // Left / Right: the category and the items have changed
    };
    KeyAction handleKey (const juce::KeyPress& key);

private:
    bool matches (const juce::String& item) const;
    int getCurrentCategoryRow() const;
    void setCurrentCategory (const juce::String& category);

    std::unique_ptr<PresetBrowserDataProvider> provider;
    juce::String query;
    juce::StringArray categories;
    juce::StringArray filteredItems;
    juce::String currentCategory;
    int selectedIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserState)
};
