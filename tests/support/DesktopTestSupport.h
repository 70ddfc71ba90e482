#pragma once

// For the few tests that need a real window: keyboard focus, on-desktop
// behaviour, what a window peer does with a key. They run in the
// swingloom_desktop_tests suite (files named *DesktopTest.cpp), which holds a
// CTest resource lock so that no two of them fight over the one X server's
// focus. Every suite's main() prepares Xlib first, as a JUCEApplication would.
#include <JuceHeader.h>

namespace swingloom::test
{
    /** Whether an X display is there to open windows on. */
    bool hasDisplay();

    /** Puts a component on the desktop as a window of its own for as long as
        it lives, shown and brought to the front. */
    class DesktopWindow
    {
    public:
        explicit DesktopWindow (juce::Component& content, juce::Rectangle<int> screenBounds = { 100, 100, 400, 300 });
        ~DesktopWindow();

        juce::ComponentPeer* getPeer() const;

        /** Gives the component (the content or one of its children) the
            keyboard focus and waits until the X server has focused the window
            and the component holds the focus; false when that does not happen
            in time. */
        bool focus (juce::Component& component, int timeoutMilliseconds = 3000);

        /** Hands the key to the window's peer, as a real key press arrives:
            the focused component first, then its parents, key listeners included. */
        bool sendKey (const juce::KeyPress& key);

        /** Hands a mouse event to the window's peer, as the window system
            does: JUCE finds the component under the pointer and follows the
            press, the drag and the release itself (drag threshold, double
            clicks, focus). The position is in target's coordinates; held
            carries the buttons and keys held (no button for a release). */
        void sendMouse (juce::Component& target, juce::Point<float> position, juce::ModifierKeys held);
        /** A left-button press at from, a drag in steps to to and a release
            there, with the keys held throughout. */
        void dragMouse (juce::Component& target, juce::Point<float> from, juce::Point<float> to,
                        juce::ModifierKeys held = {}, int steps = 8);
        /** A left-button press and release at one point. */
        void clickMouse (juce::Component& target, juce::Point<float> position, juce::ModifierKeys held = {});

    private:
        juce::Component& content;
        juce::int64 mouseTime = juce::Time::currentTimeMillis(); // advanced with every event sent

        JUCE_DECLARE_NON_COPYABLE (DesktopWindow)
    };
}
