#include "support/DesktopTestSupport.h"

#include "support/TestEnvironment.h"

#include <cstdlib>

namespace swingloom::test
{
    bool hasDisplay()
    {
        const char* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0;
    }

    DesktopWindow::DesktopWindow (juce::Component& c, juce::Rectangle<int> screenBounds) : content (c)
    {
        content.setBounds (screenBounds);
        content.addToDesktop (0);
        content.setVisible (true);
        content.toFront (true);
        pumpMessagesUntil ([this] { return getPeer() != nullptr && content.isShowing(); }, 2000);
    }

    DesktopWindow::~DesktopWindow()
    {
        content.removeFromDesktop();
        pumpMessages (10);
    }

    juce::ComponentPeer* DesktopWindow::getPeer() const
    {
        return content.getPeer();
    }

    bool DesktopWindow::focus (juce::Component& component, int timeoutMilliseconds)
    {
        // The X server maps the window asynchronously; ask again until it has the focus.
        return pumpMessagesUntil (
            [&] {
                if (getPeer() == nullptr)
                    return false;
                if (! getPeer()->isFocused())
                    content.toFront (true);
                if (! component.hasKeyboardFocus (false))
                    component.grabKeyboardFocus();
                return getPeer()->isFocused() && component.hasKeyboardFocus (false);
            },
            timeoutMilliseconds);
    }

    bool DesktopWindow::sendKey (const juce::KeyPress& key)
    {
        auto* peer = getPeer();
        return peer != nullptr && peer->handleKeyPress (key);
    }
}
