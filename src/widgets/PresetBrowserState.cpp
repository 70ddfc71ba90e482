/*
 * Keeps the preset browser's rows and highlight in step with a search query and a current
 * category, reading everything from the provider on each refresh. setSearchText rebuilds the
 * categories, which in turn rebuild the items; a category change rebuilds only the items. Every
 * item rebuild clears the highlight, so a caller has to highlight again after any change. Row 0 is
 * the fixed "All" row, stored as an empty current category, which is why lookups by name start at
 * index 1. handleKey turns a key into an action and changes the category itself for Left and
 * Right.
 */
#include "widgets/PresetBrowserState.h"

namespace
{
    const juce::String allCategoriesRow { "All" };
}

PresetBrowserState::PresetBrowserState (std::unique_ptr<PresetBrowserDataProvider> p)
    : provider (std::move (p))
{
    // Builds both lists straight away, so a new state lists "All" with every item; with a null
    // provider both lists stay empty.
    refreshCategories();
}

juce::String PresetBrowserState::getTitle() const
{
    return provider != nullptr ? provider->getTitle() : juce::String ("Preset Browser");
}

juce::String PresetBrowserState::getSubtitle() const
{
    return provider != nullptr ? provider->getSubtitle() : juce::String();
}

//==============================================================================
void PresetBrowserState::setSearchText (const juce::String& text)
{
    // Normalising once here means matches() only lower-cases each item: "  Swing " becomes
    // "swing", and text of only spaces becomes empty and matches everything.
    query = text.trim().toLowerCase();
    refreshCategories();
}

bool PresetBrowserState::matches (const juce::String& item) const
{
    // A plain substring test, so the query "wing" matches "Swing 58".
    return query.isEmpty() || item.toLowerCase().contains (query);
}

void PresetBrowserState::refreshCategories()
{
    // With no provider the lists keep their contents and the items are not rebuilt either.
    if (provider == nullptr)
        return;

    categories.clearQuick();
    categories.add (allCategoriesRow);
    for (const auto& category : provider->getCategories())
    {
        // Without a query every category is listed, even one with no items.
        if (query.isEmpty())
        {
            categories.add (category);
            continue;
        }
        // With a query a category stays as soon as one of its items matches, which asks the
        // provider for every category's items on each rebuild.
        for (const auto& item : provider->getItemsInCategory (category))
        {
            if (matches (item))
            {
                categories.add (category);
                break;
            }
        }
    }

    // Row 0 is "All", never the current category by name.
    if (query.isNotEmpty() && currentCategory.isNotEmpty() && categories.indexOf (currentCategory, false, 1) < 0)
        currentCategory.clear();

    // Items are rebuilt last so that they follow a fall back to "All".
    refreshItems();
}

void PresetBrowserState::refreshItems()
{
    if (provider == nullptr)
        return;

    filteredItems.clearQuick();
    // "All" takes the provider's full item list instead of joining the categories.
    const auto items = currentCategory.isEmpty() ? provider->getAllItems()
                                                 : provider->getItemsInCategory (currentCategory);
    for (const auto& item : items)
        if (matches (item))
            filteredItems.add (item);

    // The old index could now point at another item or past the end, so any rebuild drops the
    // highlight.
    selectedIndex = -1;
}

int PresetBrowserState::getCurrentCategoryRow() const
{
    // Searching from index 1 keeps row 0 from matching by name; a category no longer listed gives
    // -1.
    return currentCategory.isEmpty() ? 0 : categories.indexOf (currentCategory, false, 1);
}

bool PresetBrowserState::isCurrentCategoryRow (int row) const
{
    if (! juce::isPositiveAndBelow (row, categories.size()))
        return false;
    return row == 0 ? currentCategory.isEmpty() : categories[row] == currentCategory;
}

int PresetBrowserState::getItemCountForCategoryRow (int row) const
{
    if (provider == nullptr || ! juce::isPositiveAndBelow (row, categories.size()))
        return 0;
    // Counts come from the provider unfiltered, so the number beside a row does not shrink with
    // the search.
    return row == 0 ? provider->getAllItems().size() : provider->getItemsInCategory (categories[row]).size();
}

void PresetBrowserState::setCurrentCategory (const juce::String& category)
{
    currentCategory = category;
    refreshItems();
}

bool PresetBrowserState::chooseCategoryRow (int row)
{
    if (! juce::isPositiveAndBelow (row, categories.size()))
        return false;
    setCurrentCategory (row == 0 ? juce::String() : categories[row]);
    return true;
}

void PresetBrowserState::previousCategory()
{
    const int row = getCurrentCategoryRow();
    // With rows {"All","A","B"}: from "B" (row 2) to "A", from "A" (row 1) to "All"; from "All"
    // (0) or an unlisted category (-1) it stays on "All".
    setCurrentCategory (row > 1 ? categories[row - 1] : juce::String());
}

void PresetBrowserState::nextCategory()
{
    // A category no longer listed counts as row -1, so Right goes back to "All".
    const int row = std::min (getCurrentCategoryRow() + 1, categories.size() - 1);
    // With rows {"All","A","B"}: from "All" min(1,2) gives "A"; from "B" min(3,2) keeps "B"; with
    // only "All" listed min(1,0) gives 0, "All".
    setCurrentCategory (row > 0 ? categories[row] : juce::String());
}

//==============================================================================
juce::String PresetBrowserState::getSelectedItem() const
{
    return juce::isPositiveAndBelow (selectedIndex, filteredItems.size()) ? filteredItems[selectedIndex]
                                                                          : juce::String();
}

bool PresetBrowserState::highlightItem (int index)
{
    if (! juce::isPositiveAndBelow (index, filteredItems.size()))
        return false;
    selectedIndex = index;
    return true;
}

int PresetBrowserState::moveSelection (int step)
{
    if (filteredItems.isEmpty())
        return -1;

    // From no highlight (-1), +1 gives 0 and -1 gives -2, which wraps to the last row; with 3
    // items, +1 from 2 gives 3, which wraps to 0.
    int index = selectedIndex + step;
    if (index < 0)
        index = filteredItems.size() - 1;
    else if (index >= filteredItems.size())
        index = 0;

    selectedIndex = index;
    return index;
}

PresetBrowserState::Details PresetBrowserState::getDetails() const
{
    Details details;
    if (juce::isPositiveAndBelow (selectedIndex, filteredItems.size()))
    {
        const auto& item = filteredItems.getReference (selectedIndex);
        details.name = item;
        if (provider != nullptr)
        {
            // The category comes from the provider for the item, not from the current category, so
            // under "All" it still names the item's own category.
            details.category = provider->getCategoryForItem (item);
            details.description = provider->getCategoryDescription (details.category);
        }
    }
    else if (currentCategory.isNotEmpty())
    {
        // The category's name goes into the name field and the category field stays empty.
        details.name = currentCategory;
        if (provider != nullptr)
            details.description = provider->getCategoryDescription (currentCategory);
    }
    else
    {
        details.category = "Select a preset";
    }
    return details;
}

//==============================================================================
PresetBrowserState::KeyAction PresetBrowserState::handleKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return KeyAction::notUsed;

    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
        return KeyAction::dismiss;
    if (code == juce::KeyPress::returnKey)
        return selectedIndex >= 0 ? KeyAction::chooseSelected : KeyAction::usedOnly;
    if (code == juce::KeyPress::upKey)
        return KeyAction::previousItem;
    if (code == juce::KeyPress::downKey)
        return KeyAction::nextItem;
    if (code == juce::KeyPress::leftKey)
    {
        // The category changes here and the items are rebuilt, which clears the highlight; the
        // caller only has to show the new rows.
        previousCategory();
        return KeyAction::categoryChanged;
    }
    if (code == juce::KeyPress::rightKey)
    {
        nextCategory();
        return KeyAction::categoryChanged;
    }
    return KeyAction::notUsed;
}
