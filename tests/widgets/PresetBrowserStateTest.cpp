// The preset browser's browsing state without a window: what it lists, how
// the search narrows it, the category and item navigation, the detail column
// and what each key means.
#include "widgets/PresetBrowserState.h"

#include "widgets/FakePresetProvider.h"

#include <gtest/gtest.h>

using swingloom::test::FakePresetProvider;
using Action = PresetBrowserState::KeyAction;

namespace
{
    // Builds a state that owns a fake provider made from the given table, or from the default
    // table when none is given.
    PresetBrowserState makeState (FakePresetProvider::Table table = FakePresetProvider::defaultTable())
    {
        return PresetBrowserState (std::make_unique<FakePresetProvider> (std::move (table)));
    }

    // The default table's items in the order the "All" row lists them.
    const juce::StringArray allItems { "Swing 55", "Swing 60", "Hard SWING", "Straight", "Dotted", "Samba Swing", "Bossa" };

    // Picks a category by its visible row. An ASSERT here only leaves this helper, not the calling
    // test.
    void chooseCategory (PresetBrowserState& state, const juce::String& name)
    {
        ASSERT_TRUE (state.chooseCategoryRow (state.getCategoryRows().indexOf (name)));
    }
}

// A fresh state shows "All": current category is the empty string and row 0 is the current row.
TEST (PresetBrowserState, OpensOnAllWithEveryItemAndNothingHighlighted)
{
    auto state = makeState();

    EXPECT_EQ (state.getTitle(), "Fake Title");
    EXPECT_EQ (state.getSubtitle(), "Fake subtitle");
    EXPECT_EQ (state.getCategoryRows(), juce::StringArray ("All", "Swing", "Straight", "Empty", "Latin"));
    EXPECT_TRUE (state.getCurrentCategory().isEmpty());
    EXPECT_TRUE (state.isCurrentCategoryRow (0));
    EXPECT_FALSE (state.isCurrentCategoryRow (1));
    EXPECT_EQ (state.getItemRows(), allItems);
    EXPECT_EQ (state.getSelectedIndex(), -1);

    // With no highlight and no category chosen, the details show only the placeholder category
    // text.
    const auto details = state.getDetails();
    EXPECT_TRUE (details.name.isEmpty());
    EXPECT_EQ (details.category, "Select a preset");
    EXPECT_TRUE (details.description.isEmpty());
}

// Without a provider every call has nothing to act on: moving gives -1, choosing a row fails,
// counts are 0, and the title falls back to the state's own.
TEST (PresetBrowserState, WithoutAProviderItListsNothingUnderItsOwnTitle)
{
    PresetBrowserState state (nullptr);

    EXPECT_EQ (state.getTitle(), "Preset Browser");
    EXPECT_TRUE (state.getSubtitle().isEmpty());
    EXPECT_TRUE (state.getCategoryRows().isEmpty());
    EXPECT_TRUE (state.getItemRows().isEmpty());
    state.setSearchText ("x");
    EXPECT_EQ (state.moveSelection (1), -1);
    EXPECT_FALSE (state.chooseCategoryRow (0));
    EXPECT_EQ (state.getDetails().category, "Select a preset");
    EXPECT_EQ (state.getItemCountForCategoryRow (0), 0);
}

// The query is trimmed and lowercased ("  sWiNg " becomes "swing") and matched against item texts
// regardless of case, so "Hard SWING" and "Samba Swing" match. Straight and Empty drop out because
// no item in them matches.
TEST (PresetBrowserState, TheSearchMatchesItemTextsInAnyCaseAndKeepsCategoriesThatStillHaveAMatch)
{
    auto state = makeState();

    state.setSearchText ("  sWiNg ");
    EXPECT_EQ (state.getQuery(), "swing");
    EXPECT_EQ (state.getCategoryRows(), juce::StringArray ("All", "Swing", "Latin"));
    EXPECT_EQ (state.getItemRows(), juce::StringArray ("Swing 55", "Swing 60", "Hard SWING", "Samba Swing"));

    // Category names are not searched.
    state.setSearchText ("latin");
    // "latin" matches only a category name, so no items are listed and just "All" remains.
    EXPECT_EQ (state.getCategoryRows(), juce::StringArray ("All"));
    EXPECT_TRUE (state.getItemRows().isEmpty());

    // An empty search lists every category again, the empty one included.
    state.setSearchText ("   ");
    // Whitespace alone counts as an empty search, so all 5 rows return.
    EXPECT_EQ (state.getCategoryRows().size(), 5);
    EXPECT_EQ (state.getItemRows(), allItems);
}

TEST (PresetBrowserState, ACurrentCategoryThatTheSearchRemovesFallsBackToAllAndAClearedSearchKeepsTheChoice)
{
    auto state = makeState();
    chooseCategory (state, "Straight");
    EXPECT_EQ (state.getItemRows(), juce::StringArray ("Straight", "Dotted"));

    // Straight has no item matching "swing", so the choice falls back to "All" and its 4 matches
    // are listed.
    state.setSearchText ("swing");
    EXPECT_TRUE (state.getCurrentCategory().isEmpty());
    EXPECT_EQ (state.getItemRows().size(), 4);

    // A category that survives the search stays current, and searching within it narrows it.
    chooseCategory (state, "Latin");
    EXPECT_EQ (state.getItemRows(), juce::StringArray ("Samba Swing"));
    // Latin still has "Samba Swing", so it stays current.
    state.setSearchText ("samba");
    EXPECT_EQ (state.getCurrentCategory(), "Latin");

    // Clearing the search keeps Latin and lists both of its items again.
    state.setSearchText ({});
    EXPECT_EQ (state.getCurrentCategory(), "Latin");
    EXPECT_EQ (state.getCategoryRows().size(), 5);
    EXPECT_EQ (state.getItemRows(), juce::StringArray ("Samba Swing", "Bossa"));
}

TEST (PresetBrowserState, CategoryCountsIgnoreTheSearch)
{
    auto state = makeState();
    state.setSearchText ("swing");

    ASSERT_EQ (state.getCategoryRows(), juce::StringArray ("All", "Swing", "Latin"));
    // Counts come from the unfiltered provider: All 7, Swing 3, Latin 2. Row 3 is past the three
    // listed rows and gives 0, as does -1.
    EXPECT_EQ (state.getItemCountForCategoryRow (0), 7);
    EXPECT_EQ (state.getItemCountForCategoryRow (1), 3);
    EXPECT_EQ (state.getItemCountForCategoryRow (2), 2);
    EXPECT_EQ (state.getItemCountForCategoryRow (3), 0);
    EXPECT_EQ (state.getItemCountForCategoryRow (-1), 0);
}

// Moving from no highlight goes to the first row (+1) or the last (-1), and stepping past either
// end wraps to the other end.
TEST (PresetBrowserState, UpAndDownWrapAtBothEnds)
{
    struct Case
    {
        int from;
        int step;
        int expected;
    };
    // Seven items: indexes 0..6.
    for (const auto& c : { Case { -1, +1, 0 }, Case { -1, -1, 6 }, Case { 6, +1, 0 }, Case { 0, -1, 6 },
                           Case { 2, +1, 3 }, Case { 3, -1, 2 } })
    {
        auto state = makeState();
        if (c.from >= 0)
            ASSERT_TRUE (state.highlightItem (c.from));
        EXPECT_EQ (state.moveSelection (c.step), c.expected) << "from " << c.from << " by " << c.step;
        EXPECT_EQ (state.getSelectedIndex(), c.expected);
    }

    // With no rows there is nothing to move to: -1 is returned and the highlight stays cleared.
    auto empty = makeState();
    empty.setSearchText ("nothing matches this");
    EXPECT_EQ (empty.moveSelection (+1), -1);
    EXPECT_EQ (empty.getSelectedIndex(), -1);
}

// Only 0..6 can be highlighted in the seven rows. Choosing a category or changing the search
// always clears the highlight.
TEST (PresetBrowserState, ItemsOutsideTheRowsAreNeverHighlightedAndEveryRefreshClearsTheHighlight)
{
    auto state = makeState();
    for (const int index : { -1, 7, 100 })
        EXPECT_FALSE (state.highlightItem (index)) << index;
    EXPECT_EQ (state.getSelectedIndex(), -1);

    // Index 3 in "All" is "Straight".
    ASSERT_TRUE (state.highlightItem (3));
    EXPECT_EQ (state.getSelectedItem(), "Straight");
    chooseCategory (state, "Swing");
    EXPECT_EQ (state.getSelectedIndex(), -1);

    ASSERT_TRUE (state.highlightItem (1));
    // "Swing 60" still matches "s", yet the highlight is cleared anyway.
    state.setSearchText ("s");
    EXPECT_EQ (state.getSelectedIndex(), -1);
    EXPECT_FALSE (state.chooseCategoryRow (99));
}

// Row order is All, Swing, Straight, Empty, Latin. Left at "All" and Right at "Latin" stay put,
// but still report categoryChanged.
TEST (PresetBrowserState, LeftAndRightStepThroughTheCategoriesWithoutWrapping)
{
    struct Case
    {
        const char* from;  // "" is All
        int key;
        const char* expected;
    };
    const Case cases[] = {
        { "", juce::KeyPress::leftKey, "" },
        { "Swing", juce::KeyPress::leftKey, "" },
        { "Empty", juce::KeyPress::leftKey, "Straight" },
        { "", juce::KeyPress::rightKey, "Swing" },
        { "Straight", juce::KeyPress::rightKey, "Empty" },
        { "Latin", juce::KeyPress::rightKey, "Latin" },
    };
    for (const auto& c : cases)
    {
        auto state = makeState();
        if (juce::String (c.from).isNotEmpty())
            chooseCategory (state, c.from);
        // The highlight is set first so that the check after the key shows it is cleared. In
        // "Empty" this call fails, and the result is ignored.
        state.highlightItem (0); // "Empty" has nothing to highlight

        EXPECT_EQ (state.handleKey (juce::KeyPress (c.key)), Action::categoryChanged);
        EXPECT_EQ (state.getCurrentCategory(), c.expected) << "from '" << c.from << "'";
        EXPECT_EQ (state.getSelectedIndex(), -1);
    }

    // With only "All" listed, Right stays on it.
    auto state = makeState();
    // A search that matches nothing leaves only the "All" row, so there is no next row.
    state.setSearchText ("nothing matches this");
    state.nextCategory();
    EXPECT_TRUE (state.getCurrentCategory().isEmpty());
}

// With only a category chosen, the details name the category and leave the category field empty. A
// highlight then puts the item's name in and the category beside it.
TEST (PresetBrowserState, TheDetailsFollowTheHighlightThenTheCategory)
{
    auto state = makeState();
    chooseCategory (state, "Latin");
    auto details = state.getDetails();
    EXPECT_EQ (details.name, "Latin");
    EXPECT_TRUE (details.category.isEmpty());
    EXPECT_EQ (details.description, "About Latin");

    // Index 1 in Latin is "Bossa". The description stays the category's text.
    ASSERT_TRUE (state.highlightItem (1));
    details = state.getDetails();
    EXPECT_EQ (details.name, "Bossa");
    EXPECT_EQ (details.category, "Latin");
    EXPECT_EQ (details.description, "About Latin");
}

// Return means usedOnly without a highlight and chooseSelected with one.
TEST (PresetBrowserState, KeysWithModifiersAndOtherKeysAreNotUsed)
{
    auto state = makeState();
    EXPECT_EQ (state.handleKey (juce::KeyPress (juce::KeyPress::escapeKey)), Action::dismiss);
    EXPECT_EQ (state.handleKey (juce::KeyPress (juce::KeyPress::returnKey)), Action::usedOnly);
    EXPECT_EQ (state.handleKey (juce::KeyPress (juce::KeyPress::upKey)), Action::previousItem);
    EXPECT_EQ (state.handleKey (juce::KeyPress (juce::KeyPress::downKey)), Action::nextItem);
    ASSERT_TRUE (state.highlightItem (2));
    EXPECT_EQ (state.handleKey (juce::KeyPress (juce::KeyPress::returnKey)), Action::chooseSelected);

    // Any shift, ctrl or alt modifier makes even a handled key notUsed.
    for (const auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                             juce::ModifierKeys::altModifier })
        for (const int key : { (int) juce::KeyPress::escapeKey, (int) juce::KeyPress::downKey, (int) juce::KeyPress::leftKey })
            EXPECT_EQ (state.handleKey (juce::KeyPress (key, juce::ModifierKeys (mods), 0)), Action::notUsed);

    // A plain character and Tab are not used either, and none of these keys changed the category.
    EXPECT_EQ (state.handleKey (juce::KeyPress ('a', {}, 'a')), Action::notUsed);
    EXPECT_EQ (state.handleKey (juce::KeyPress (juce::KeyPress::tabKey)), Action::notUsed);
    EXPECT_TRUE (state.getCurrentCategory().isEmpty());
}
