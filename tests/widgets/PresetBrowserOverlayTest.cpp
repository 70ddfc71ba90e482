// The preset browser overlay over a parent, driven the way the main panel and
// the user drive it: opening (once per parent), what it reports and when it
// closes, the keys that come through the focused search box, a parent that
// goes away while it is open, and what it draws.
#include "widgets/PresetBrowserOverlay.h"
#include "widgets/Theme.h"

#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"
#include "widgets/FakePresetProvider.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    // An opaque colour for the parent's own painting, so the dimmed area can be predicted as the
    // shadow laid over it.
    const juce::Colour parentColour { 0xff406080 };

    struct Parent final : public juce::Component
    {
        Parent (int width, int height) { setSize (width, height); }
        void paint (juce::Graphics& g) override { g.fillAll (parentColour); }
    };

    // The parent is held by a unique_ptr so tests can delete it mid-test. Each FakePresetProvider
    // gets the shared providerDeleted flag, which the tests read as the provider being gone.
    class PresetBrowserOverlayTest : public ::testing::Test
    {
    protected:
        // Posted messages are handled while the parent still exists, and only then is the parent
        // deleted.
        ~PresetBrowserOverlayTest() override
        {
            pumpMessages (20);
            parent.reset();
        }

        // An empty onSelect is replaced by one that records every reported item in reports. The
        // result is whatever overlay is on the parent afterwards, or nullptr.
        PresetBrowserOverlay* open (std::function<void (const juce::String&)> onSelect = {})
        {
            if (! onSelect)
                onSelect = [this] (const juce::String& item) { reports.add (item); };
            PresetBrowserOverlay::show (parent.get(),
                                        std::make_unique<FakePresetProvider> (FakePresetProvider::defaultTable(),
                                                                              providerDeleted),
                                        std::move (onSelect));
            return overlay();
        }

        // Checks for a null parent because some tests delete it partway through.
        PresetBrowserOverlay* overlay() const { return parent != nullptr ? PresetBrowserOverlay::findOn (*parent) : nullptr; }

        // Counts only direct children that are overlays. This is how the tests see that show()
        // never adds a second one.
        int overlayCount() const
        {
            int count = 0;
            for (auto* child : parent->getChildren())
                count += dynamic_cast<PresetBrowserOverlay*> (child) != nullptr ? 1 : 0;
            return count;
        }

        // Closing takes two steps. First the overlay is marked as closing; it leaves the parent
        // only on a later message. So the test waits by pumping messages, up to the 2000 limit.
        bool closesAfterPumping() const
        {
            return pumpMessagesUntil ([this] { return overlay() == nullptr; }, 2000);
        }

        // These three helpers, and the two after them, assume an overlay is open and that the
        // named part exists.
        juce::TextEditor& searchBox() const { return *findChild<juce::TextEditor> (*overlay(), "Search"); }
        juce::ListBox& list (const char* name) const { return *findChild<juce::ListBox> (*overlay(), name); }
        juce::String label (const char* name) const { return findChild<juce::Label> (*overlay(), name)->getText(); }

        // Calls the list model directly, without mouse hit-testing. The event position (20, 10)
        // lies inside the box.
        void clickRow (const char* listName, int row) const
        {
            auto& box = list (listName);
            box.getModel()->listBoxItemClicked (row, makeMouseEvent (box, { 20.0f, 10.0f }));
        }

        // Every character must be used by the search box. The query the overlay stores is the
        // trimmed, lower-case text, so "Sw " would be waited for as "sw".
        void typeIntoSearch (const juce::String& text) const
        {
            for (const auto character : text)
                ASSERT_TRUE (deliverKey (searchBox(), textKey (character)));
            // The text editor tells its listeners through a posted message.
            ASSERT_TRUE (pumpMessagesUntil ([&] { return overlay()->getState().getQuery() == text.trim().toLowerCase(); }, 2000));
        }

        // 1200 by 700 matches the size the layout test uses, so its coordinates apply here too.
        std::unique_ptr<Parent> parent = std::make_unique<Parent> (1200, 700);
        std::shared_ptr<bool> providerDeleted = std::make_shared<bool> (false);
        juce::StringArray reports;
    };

    juce::KeyPress key (int code) { return juce::KeyPress (code); }
}

TEST (PresetBrowserLayout, PlacesEveryPartInTheCentredPanel)
{
    const auto layout = getPresetBrowserLayout (1200, 700);
    // 900 by 550 is centred in 1200 by 700: (1200 − 900) / 2 = 150 and (700 − 550) / 2 = 75.
    EXPECT_EQ (layout.panel, juce::Rectangle<int> (150, 75, 900, 550));

    struct Case
    {
        const char* part;
        juce::Rectangle<int> actual, expected;
    };
    // Positions are relative to the panel, with 20 px margins. Search width 860 = 900 − 2 × 20.
    // The lists start at 70 + 28 + 8 = 106 and end at 550 − 20 = 530. Presets start at 20 + 200 +
    // 12 = 232. The detail column starts at 232 + 400 + 12 = 644, and the detail parts sit 8 px
    // inside it. The step buttons end at 530 − 8 = 522.
    const Case cases[] = {
        { "close", layout.closeButton, { 850, 20, 30, 30 } },
        { "title", layout.title, { 20, 20, 830, 30 } },
        { "subtitle", layout.subtitle, { 20, 50, 860, 16 } },
        { "search", layout.searchBox, { 20, 70, 860, 28 } },
        { "categories", layout.categoryList, { 20, 106, 200, 424 } },
        { "presets", layout.presetList, { 232, 106, 400, 424 } },
        { "detail name", layout.detailName, { 652, 114, 220, 24 } },
        { "detail category", layout.detailCategory, { 652, 142, 220, 18 } },
        { "description", layout.detailDescription, { 652, 168, 220, 316 } },
        { "previous", layout.prevButton, { 652, 492, 50, 30 } },
        { "next", layout.nextButton, { 712, 492, 50, 30 } },
        { "category column", layout.categoryColumn, { 20, 106, 200, 424 } },
        { "item column", layout.itemColumn, { 232, 106, 400, 424 } },
        { "detail column", layout.detailColumn, { 644, 106, 236, 424 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.part;

    // Smaller than the panel: centred with negative offsets (truncated toward zero).
    EXPECT_EQ (getPresetBrowserLayout (600, 350).panel, juce::Rectangle<int> (-150, -100, 900, 550));
    // One short of the panel in each direction: (899 − 900) / 2 = −0.5, which truncates to 0, not
    // −1.
    EXPECT_EQ (getPresetBrowserLayout (899, 549).panel.getPosition(), juce::Point<int> (0, 0));
}

TEST_F (PresetBrowserOverlayTest, OpensOverTheWholeParentOnAllWithEveryItem)
{
    auto* shown = open();
    ASSERT_NE (shown, nullptr);
    // The overlay covers the whole parent and is its last child, so it is drawn above the others.
    EXPECT_EQ (shown->getBounds(), parent->getLocalBounds());
    EXPECT_EQ (parent->getChildren().getLast(), shown);
    EXPECT_TRUE (shown->isVisible());

    EXPECT_EQ (label ("Title"), "Fake Title");
    EXPECT_EQ (label ("Subtitle"), "Fake subtitle");
    EXPECT_EQ (list ("Categories").getModel()->getNumRows(), 5);
    EXPECT_EQ (list ("Presets").getModel()->getNumRows(), 7);
    // Row 0 is the "All" category. With no preset highlighted, the detail shows no name, "Select a
    // preset" and no description.
    EXPECT_TRUE (shown->getState().isCurrentCategoryRow (0));
    EXPECT_TRUE (label ("DetailName").isEmpty());
    EXPECT_EQ (label ("DetailCategory"), "Select a preset");
    EXPECT_TRUE (findChild<juce::TextEditor> (*shown, "DetailDescription")->getText().isEmpty());
    EXPECT_TRUE (reports.isEmpty());

    // It keeps the size it was opened with.
    parent->setSize (800, 500);
    // The overlay keeps its size when the parent is resized.
    EXPECT_EQ (shown->getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));
}

TEST_F (PresetBrowserOverlayTest, OneOverlayPerParentAlsoWhileTheFirstIsClosing)
{
    auto* first = open();
    auto secondDeleted = std::make_shared<bool> (false);
    // A show() while an overlay is open adds nothing and destroys the provider it was given
    // straight away.
    PresetBrowserOverlay::show (parent.get(), std::make_unique<FakePresetProvider> (FakePresetProvider::defaultTable(), secondDeleted), {});
    EXPECT_EQ (overlayCount(), 1);
    EXPECT_TRUE (*secondDeleted);

    // dismiss() only starts closing. The overlay stays a child until messages are pumped, and a
    // show() made in that time is refused in the same way.
    first->dismiss();
    *secondDeleted = false;
    PresetBrowserOverlay::show (parent.get(), std::make_unique<FakePresetProvider> (FakePresetProvider::defaultTable(), secondDeleted), {});
    EXPECT_EQ (overlayCount(), 1);
    EXPECT_EQ (overlay(), first);
    EXPECT_TRUE (*secondDeleted);

    // Once the first overlay has gone, its provider is destroyed and a new one can be opened.
    ASSERT_TRUE (closesAfterPumping());
    EXPECT_TRUE (*providerDeleted);
    ASSERT_NE (open(), nullptr);
}

TEST_F (PresetBrowserOverlayTest, ANullParentOnlyPrintsALine)
{
    StdoutCapture capture;
    PresetBrowserOverlay::show (nullptr, std::make_unique<FakePresetProvider> (FakePresetProvider::defaultTable(), providerDeleted),
                                [this] (const juce::String& item) { reports.add (item); });
    // With a null parent the provider is still destroyed, and nothing is added anywhere.
    EXPECT_TRUE (capture.finish().contains ("PresetBrowserOverlay::show - null parent"));
    EXPECT_TRUE (*providerDeleted);
    EXPECT_EQ (parent->getNumChildComponents(), 0);
}

TEST_F (PresetBrowserOverlayTest, AClickOnAnItemReportsItOnceThenTheOverlayCloses)
{
    open();
    clickRow ("Categories", 4); // Latin: Samba Swing, Bossa
    EXPECT_EQ (label ("DetailName"), "Latin");
    EXPECT_TRUE (reports.isEmpty());

    // A click on a preset reports it once and starts the closing at the same moment.
    clickRow ("Presets", 1);
    EXPECT_EQ (reports, juce::StringArray ("Bossa"));
    EXPECT_TRUE (overlay()->isClosing());

    // The rest of a double-click arrives before the overlay is gone: no second report.
    clickRow ("Presets", 1);
    // A second click, a double-click and a Down key all arrive while the overlay is closing; none
    // may report again.
    list ("Presets").getModel()->listBoxItemDoubleClicked (1, makeMouseEvent (list ("Presets"), { 20.0f, 10.0f }));
    deliverKey (searchBox(), key (juce::KeyPress::downKey));
    EXPECT_EQ (reports.size(), 1);

    ASSERT_TRUE (closesAfterPumping());
    EXPECT_TRUE (*providerDeleted);
    EXPECT_EQ (reports.size(), 1);
}

TEST_F (PresetBrowserOverlayTest, ClicksOnEmptyRowsAndInsideThePanelDoNothing)
{
    open();
    // Row 7 is past the seven presets (rows 0 to 6). −1 is no row. Category row 5 is past the five
    // categories.
    clickRow ("Presets", 7);
    clickRow ("Presets", -1);
    clickRow ("Categories", 5);
    sendMouseDown (*overlay(), { 160.0f, 375.0f }); // the panel's empty left margin
    // The panel covers x 150 to 1049 and y 75 to 624, so this is its last pixel. The closers in
    // the next test use 1051, just outside it.
    sendMouseDown (*overlay(), { 1049.0f, 624.0f }); // its bottom-right corner
    pumpMessages (30);

    ASSERT_NE (overlay(), nullptr);
    EXPECT_FALSE (overlay()->isClosing());
    EXPECT_TRUE (reports.isEmpty());
}

TEST_F (PresetBrowserOverlayTest, EscapeTheCloseButtonAndAClickOutsideCloseWithoutAReport)
{
    // Escape, the close button, and two mouse-downs outside the panel: one in the dimmed corner,
    // one just right of the panel's edge at 1050.
    const std::function<void()> closers[] = {
        [this] { deliverKey (searchBox(), key (juce::KeyPress::escapeKey)); },
        [this] { findChild<juce::TextButton> (*overlay(), "X")->triggerClick(); },
        [this] { sendMouseDown (*overlay(), { 20.0f, 20.0f }); },
        [this] { sendMouseDown (*overlay(), { 1051.0f, 400.0f }); },
    };
    // Each round reopens the overlay, and Down highlights and reports a preset. reports is then
    // cleared, so only what the closing itself reports is checked.
    for (size_t i = 0; i < std::size (closers); ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_NE (open(), nullptr);
        deliverKey (searchBox(), key (juce::KeyPress::downKey));
        reports.clear();

        closers[i]();
        ASSERT_TRUE (closesAfterPumping());
        EXPECT_TRUE (reports.isEmpty());
    }
}

TEST_F (PresetBrowserOverlayTest, UpDownAndTheStepButtonsReportEachHighlightAndKeepTheOverlayOpen)
{
    open();
    // Two Downs from nothing highlighted select rows 0 and 1. Selecting a row fills in the detail
    // and reports it.
    EXPECT_TRUE (deliverKey (searchBox(), key (juce::KeyPress::downKey)));
    EXPECT_TRUE (deliverKey (searchBox(), key (juce::KeyPress::downKey)));
    EXPECT_EQ (label ("DetailName"), "Swing 60");
    EXPECT_EQ (label ("DetailCategory"), "Swing");
    EXPECT_EQ (findChild<juce::TextEditor> (*overlay(), "DetailDescription")->getText(), "About Swing");
    EXPECT_EQ (list ("Presets").getSelectedRow(), 1);

    EXPECT_TRUE (deliverKey (searchBox(), key (juce::KeyPress::upKey)));
    EXPECT_TRUE (deliverKey (searchBox(), key (juce::KeyPress::upKey)));

    const auto previous = juce::String::charToString ((juce::juce_wchar) 0x25C0);
    const auto next = juce::String::charToString ((juce::juce_wchar) 0x25B6);
    findChild<juce::TextButton> (*overlay(), next)->triggerClick();
    pumpMessages (20);
    findChild<juce::TextButton> (*overlay(), previous)->triggerClick();
    pumpMessages (20);

    // The six reports show the wrap: the second Up goes from the first row to the last (Bossa),
    // the next button wraps back to the first row, and the previous button wraps to the last
    // again.
    EXPECT_EQ (reports, juce::StringArray ("Swing 55", "Swing 60", "Swing 55", "Bossa", "Swing 55", "Bossa"));
    pumpMessages (30);
    // Stepping never starts the closing, even after messages are pumped.
    ASSERT_NE (overlay(), nullptr);
    EXPECT_FALSE (overlay()->isClosing());
}

TEST_F (PresetBrowserOverlayTest, TheFocusedSearchBoxPassesEscapeReturnUpAndDownButKeepsLeftAndRight)
{
    open();
    typeIntoSearch ("sw");
    EXPECT_EQ (searchBox().getText(), "sw");
    // "sw" leaves four of the seven presets.
    EXPECT_EQ (list ("Presets").getModel()->getNumRows(), 4);

    // Left and Right move the caret; the category stays.
    EXPECT_TRUE (deliverKey (searchBox(), key (juce::KeyPress::rightKey)));
    EXPECT_TRUE (deliverKey (searchBox(), key (juce::KeyPress::leftKey)));
    // An empty current category means the Left and Right keys did not switch categories.
    EXPECT_TRUE (overlay()->getState().getCurrentCategory().isEmpty());

    // Return with nothing highlighted is used and does nothing.
    EXPECT_TRUE (deliverKey (searchBox(), key (juce::KeyPress::returnKey)));
    EXPECT_FALSE (overlay()->isClosing());

    // Up with nothing highlighted selects the last row, "Samba Swing". Return then reports that
    // highlighted preset a second time and closes the overlay.
    EXPECT_TRUE (deliverKey (searchBox(), key (juce::KeyPress::upKey)));
    EXPECT_EQ (reports, juce::StringArray ("Samba Swing"));
    EXPECT_TRUE (deliverKey (searchBox(), key (juce::KeyPress::returnKey)));
    EXPECT_EQ (reports, juce::StringArray ("Samba Swing", "Samba Swing"));
    EXPECT_TRUE (overlay()->isClosing());
    ASSERT_TRUE (closesAfterPumping());

    // Keys neither the search box nor the overlay uses travel on to the parent,
    // and the overlay uses none with a modifier.
    open();
    // A false result here means the key was not used, so it would go on to the parent.
    EXPECT_FALSE (deliverKey (searchBox(), juce::KeyPress (juce::KeyPress::F5Key)));
    EXPECT_FALSE (pressKey (*overlay(), juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (pressKey (*overlay(), juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (overlay()->isClosing());
    // reports is not cleared by open(), so the two reports from before are all there is.
    EXPECT_EQ (reports.size(), 2);
}

TEST_F (PresetBrowserOverlayTest, ASearchThatEmptiesTheChosenCategoryFallsBackToAll)
{
    open();
    // "Straight" has two presets. The search "swing" leaves it empty, so the category falls back
    // to All (row 0), and only three categories keep a match.
    clickRow ("Categories", 2); // Straight
    EXPECT_EQ (list ("Presets").getModel()->getNumRows(), 2);

    typeIntoSearch ("swing");
    EXPECT_TRUE (overlay()->getState().isCurrentCategoryRow (0));
    EXPECT_EQ (list ("Categories").getModel()->getNumRows(), 3);
    EXPECT_EQ (list ("Presets").getModel()->getNumRows(), 4);
    // The fallback also clears the detail, and nothing is reported.
    EXPECT_EQ (label ("DetailCategory"), "Select a preset");
    EXPECT_TRUE (reports.isEmpty());
}

TEST_F (PresetBrowserOverlayTest, ADeletedParentTakesTheOverlayWithItAndNothingIsReportedAfterwards)
{
    open();
    // The click reports and starts the closing, so the parent is deleted before the overlay's own
    // removal runs.
    clickRow ("Presets", 0);
    ASSERT_EQ (reports.size(), 1);

    // Deleted while the overlay's own removal is still pending.
    parent.reset();
    // Deleting the parent destroys the overlay and its provider at once. No report follows later.
    EXPECT_TRUE (*providerDeleted);
    pumpMessages (30);
    EXPECT_EQ (reports.size(), 1);
}

TEST_F (PresetBrowserOverlayTest, ACallbackThatDeletesTheParentEndsTheOverlayAtOnce)
{
    int calls = 0;
    open ([&] (const juce::String&)
    {
        ++calls;
        parent.reset();
    });

    // The search box is looked up before the key arrives, since the callback deletes the parent
    // while the key is being handled.
    auto& box = searchBox();
    EXPECT_TRUE (deliverKey (box, key (juce::KeyPress::downKey)));
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (*providerDeleted);
    pumpMessages (30);
    EXPECT_EQ (calls, 1);
}

TEST_F (PresetBrowserOverlayTest, DrawsTheDimmedParentThePanelAndTheHighlightedRows)
{
    open();
    const auto before = render (*parent);

    // Both corner points lie outside the panel (x 150 to 1049, y 75 to 624), so they show the
    // parent under the shadow. The point (160, 375) lies in the panel's margin.
    const auto dimmed = parentColour.overlaidWith (ThemeColours::shadow.withAlpha ((juce::uint8) 0x99));
    EXPECT_TRUE (pixelNear (before, 20, 20, dimmed));
    EXPECT_TRUE (pixelNear (before, 1180, 680, dimmed));
    EXPECT_TRUE (pixelNear (before, 160, 375, ThemeColours::background));

    // The columns draw the surface colour, lightly, over the panel background.
    const auto column = ThemeColours::background.overlaidWith (ThemeColours::surface.withAlpha ((juce::uint8) 0x4c));
    // In panel coordinates (120, 500), inside the category column but below its rows. The next
    // point, (290, 195), is on the first category row.
    EXPECT_TRUE (pixelNear (before, 270, 575, column, 4));  // below the category rows
    // "All" is the current category: its row is tinted right of its name.
    EXPECT_TRUE (pixelNear (before, 290, 195, column.overlaidWith (ThemeColours::electricCyan.withAlpha ((juce::uint8) 0x1f)), 4));
    // The first preset row, at panel (532, 118), is plain until a preset is highlighted.
    EXPECT_TRUE (pixelNear (before, 682, 193, column, 4));

    deliverKey (searchBox(), key (juce::KeyPress::downKey));
    const auto after = render (*parent);
    // After Down, that row carries the highlight tint, which is stronger than the current
    // category's tint.
    EXPECT_TRUE (pixelNear (after, 682, 193, column.overlaidWith (ThemeColours::electricCyan.withAlpha ((juce::uint8) 0x26)), 4));
}

TEST_F (PresetBrowserOverlayTest, OverASmallParentThePanelIsCentredAndClipped)
{
    parent = std::make_unique<Parent> (600, 350);
    open();
    // The panel is found as the search box's parent.
    auto* panel = searchBox().getParentComponent();
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (-150, -100, 900, 550));
    const auto image = render (*parent);
    // Only the parent is rendered, so the parts of the panel outside it are cut off.
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 600, 350));
    // The panel starts at x −150, so x 76 is panel x 226, between the category column (ending at
    // 220) and the presets column (starting at 232).
    EXPECT_TRUE (pixelNear (image, 76, 300, ThemeColours::background)); // between the first two columns
}
