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
        const auto holdsTheFocus = [&] {
            return getPeer() != nullptr && getPeer()->isFocused() && component.hasKeyboardFocus (false);
        };

        // The X server maps and focuses the window asynchronously; ask again until it has the focus.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            const bool held = pumpMessagesUntil (
                [&] {
                    if (getPeer() == nullptr)
                        return false;
                    if (! getPeer()->isFocused())
                        content.toFront (true);
                    if (! component.hasKeyboardFocus (false))
                        component.grabKeyboardFocus();
                    return holdsTheFocus();
                },
                (int) (deadline - juce::Time::getMillisecondCounter()));
            if (! held)
                return false;

            // The server may already say the window is focused while JUCE has
            // not yet read its focus-in event: Xlib holds it, read along with
            // the server's answer, until something else arrives on the
            // connection, which on a loaded machine can be long after this
            // returns. JUCE then hands the focus to the component the peer saw
            // focused when its window last lost the focus, else to the
            // window's top component. A loss and a gain of the window's focus,
            // as the peer hears of them, make the component that one, so a
            // late focus-in leaves the focus where it is.
            getPeer()->handleFocusLoss();
            getPeer()->handleFocusGain();

            // A repaint makes the server write to the connection, so JUCE reads
            // what waits there; the focus counts once it has survived that.
            content.repaint();
            pumpMessages (50);
            if (holdsTheFocus())
                return true;
        }
        return false;
    }

    bool DesktopWindow::sendKey (const juce::KeyPress& key)
    {
        auto* peer = getPeer();
        return peer != nullptr && peer->handleKeyPress (key);
    }

    void DesktopWindow::sendMouse (juce::Component& target, juce::Point<float> position, juce::ModifierKeys held)
    {
        auto* peer = getPeer();
        if (peer == nullptr)
            return;

        // JUCE takes the buttons from the event, the keys from what it last saw of the keyboard.
        juce::ModifierKeys::currentModifiers = held.withoutMouseButtons();
        mouseTime += 20;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                peer->globalToLocal (target.localPointToGlobal (position)), held,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                mouseTime);
    }

    void DesktopWindow::dragMouse (juce::Component& target, juce::Point<float> from, juce::Point<float> to,
                                   juce::ModifierKeys held, int steps)
    {
        // Far enough in time from the previous gesture that no press counts as a double click.
        mouseTime += 1000;
        const auto pressed = held.withFlags (juce::ModifierKeys::leftButtonModifier);
        sendMouse (target, from, held);
        sendMouse (target, from, pressed);
        for (int i = 1; i <= steps; ++i)
            sendMouse (target, from + (to - from) * ((float) i / (float) steps), pressed);
        sendMouse (target, to, held);
        juce::ModifierKeys::currentModifiers = {};
        pumpMessages (10);
    }

    void DesktopWindow::clickMouse (juce::Component& target, juce::Point<float> position, juce::ModifierKeys held)
    {
        dragMouse (target, position, position, held, 0);
    }
}
