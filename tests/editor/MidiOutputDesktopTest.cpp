// The MIDI output device selector's list as the user opens it: a real popup
// menu window, whose pick travels to the processor as the user's choice.
#include "editor/EditorFixture.h"
#include "editor/MenuChoiceComboBox.h"
#include "support/DesktopTestSupport.h"

using namespace swingloom::test;

namespace
{
    /** A system with two MIDI outputs, the first open. */
    class MidiOutputDesktopTest : public EditorTest
    {
    protected:
        MidiOutputDesktopTest() : EditorTest (juce::StringArray { "A", "B" }) {}

        void SetUp() override
        {
            if (! hasDisplay())
                GTEST_SKIP() << "needs an X display (run under xvfb-run)";
            // An open list closes itself while none of the application's windows has the focus.
            window = std::make_unique<DesktopWindow> (*editor, juce::Rectangle<int> { 50, 50, 1200, 700 });
            ASSERT_TRUE (window->focus (panel())) << "the X server did not focus the test window";
        }

        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            pumpMessages (20);
            window.reset();
        }

        MenuChoiceComboBox& devices() const { return *findChild<MenuChoiceComboBox> (panel(), "MidiDeviceSelector"); }

        /** Clicks the selector, as the user opens its list; the list's window, or null. */
        juce::Component* openList()
        {
            window->clickMouse (devices(), devices().getLocalBounds().getCentre().toFloat());
            juce::Component* list = nullptr;
            pumpMessagesUntil ([&] { return (list = findListWindow()) != nullptr; }, 2000);
            return list;
        }

        /** Hands the key to the open list, as its window takes a key press. */
        static void pressInList (juce::Component& list, const juce::KeyPress& key) { list.keyPressed (key); }

        std::unique_ptr<DesktopWindow> window;

    private:
        static juce::Component* findListWindow()
        {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* component = desktop.getComponent (i); component->getName() == "menu" && component->isVisible())
                    return component;
            return nullptr;
        }
    };
}

TEST_F (MidiOutputDesktopTest, PickingTheDeviceTheSelectorShowsFromItsListOpensItAgain)
{
    // Dismissing the list changes nothing.
    auto* list = openList();
    ASSERT_NE (list, nullptr);
    pressInList (*list, juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages (50);
    EXPECT_EQ (processor.getMidiOutputDeviceName(), "A");
    EXPECT_EQ (devices().getText(), "A");

    // Closed behind the selector's back, before the panel has looked again: the
    // list opens on the item shown, and Return picks it.
    processor.closeMidiOutput();
    ASSERT_TRUE (processor.getMidiOutputDeviceName().isEmpty());
    list = openList();
    ASSERT_EQ (devices().getText(), "A");
    ASSERT_NE (list, nullptr);
    pressInList (*list, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return processor.getMidiOutputDeviceName() == "A"; }, 2000));
    EXPECT_TRUE (processor.midiOutputEnabled.load());
    EXPECT_TRUE (findChild<juce::ToggleButton> (panel(), "MIDI Out")->getToggleState());

    // Another item of the list opens that device.
    list = openList();
    ASSERT_NE (list, nullptr);
    pressInList (*list, juce::KeyPress (juce::KeyPress::downKey));
    pressInList (*list, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return processor.getMidiOutputDeviceName() == "B"; }, 2000));
    EXPECT_EQ (devices().getText(), "B");
}
