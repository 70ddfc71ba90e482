// The preset browser in a real window with real keyboard focus: right after
// it opens the search box holds the focus, the browser can be driven from the
// keyboard at once, and clicks on its other parts leave the focus where the
// browser's keys still arrive.
#include "widgets/PresetBrowserOverlay.h"

#include "support/DesktopTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"
#include "widgets/FakePresetProvider.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    /** Stands in for the main panel, which takes the keyboard focus itself. */
    struct FocusableParent final : public juce::Component
    {
        FocusableParent() { setWantsKeyboardFocus (true); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
    };

    struct OpenBrowser
    {
        OpenBrowser() : window (parent, { 0, 0, 1200, 700 }) {}

        /** Focuses the window on the parent, as the main panel has it, then
            opens the browser over it; whether the search box got the focus. */
        bool open()
        {
            if (! window.focus (parent))
                return false;
            PresetBrowserOverlay::show (&parent, std::make_unique<FakePresetProvider>(),
                                        [this] (const juce::String& item) { reports.add (item); });
            // The focus moves to the search box once the posted message arrives.
            return overlay() != nullptr
                   && pumpMessagesUntil ([this] { return searchBox().hasKeyboardFocus (false); }, 3000);
        }

        ~OpenBrowser() { pumpMessages (20); }

        PresetBrowserOverlay* overlay() { return PresetBrowserOverlay::findOn (parent); }
        juce::TextEditor& searchBox() { return *findChild<juce::TextEditor> (*overlay(), "Search"); }

        FocusableParent parent;
        DesktopWindow window;
        juce::StringArray reports;
    };
}

TEST (PresetBrowserDesktop, TheSearchBoxHasTheFocusOnOpeningAndTheKeysDriveTheBrowser)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    OpenBrowser browser;
    ASSERT_TRUE (browser.open()) << "the window or the search box did not get the focus";

    EXPECT_TRUE (browser.window.sendKey (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (browser.window.sendKey (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (browser.window.sendKey (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (browser.reports, juce::StringArray ("Swing 55", "Swing 60", "Swing 55"));

    for (const auto character : juce::String ("bos"))
        EXPECT_TRUE (browser.window.sendKey (textKey (character)));
    EXPECT_EQ (browser.searchBox().getText(), "bos");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return browser.overlay()->getState().getItemRows().size() == 1; }, 2000));

    EXPECT_TRUE (browser.window.sendKey (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (browser.window.sendKey (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (browser.reports.strings.getLast(), "Bossa");
    EXPECT_EQ (browser.reports.size(), 5);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return browser.overlay() == nullptr; }, 2000));
}

TEST (PresetBrowserDesktop, ClicksOnRowsAndButtonsLeaveTheFocusInTheSearchBoxSoEscapeStillCloses)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    OpenBrowser browser;
    ASSERT_TRUE (browser.open()) << "the window or the search box did not get the focus";

    auto& overlay = *browser.overlay();
    auto* categories = findChild<juce::ListBox> (overlay, "Categories");
    auto* row = categories->getViewport()->getViewedComponent()->getChildComponent (0);
    ASSERT_NE (row, nullptr);
    const auto next = juce::String::charToString ((juce::juce_wchar) 0x25B6);

    // What a mouse-down does to the focus: the clicked component grabs it, or
    // passes it on to the nearest ancestor that can.
    for (auto* clicked : std::initializer_list<juce::Component*> { row, categories, findChild<juce::TextButton> (overlay, next),
                                                                  findChild<juce::TextEditor> (overlay, "DetailDescription"),
                                                                  &overlay })
    {
        ASSERT_NE (clicked, nullptr);
        clicked->grabKeyboardFocus();
        EXPECT_TRUE (browser.searchBox().hasKeyboardFocus (false)) << clicked->getName();
    }

    EXPECT_TRUE (browser.window.sendKey (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return browser.overlay() == nullptr; }, 2000));
    EXPECT_TRUE (browser.reports.isEmpty());
}
