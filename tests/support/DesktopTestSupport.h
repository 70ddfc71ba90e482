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

    private:
        juce::Component& content;

        JUCE_DECLARE_NON_COPYABLE (DesktopWindow)
    };
}
