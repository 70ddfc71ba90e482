#pragma once

// Driving and inspecting interface components without a window: synthesised
// mouse events handed straight to a component's handlers, key presses offered
// the way a window offers them, and software renders with pixel probes.
// Asynchronous notifications (change broadcasts, callAsync, posted messages,
// asynchronous combo-box changes) arrive through pumpMessages and
// pumpMessagesUntil in support/TestEnvironment.h.
#include <JuceHeader.h>

#include <gtest/gtest.h>

#include <optional>

namespace swingloom::test
{
    //==============================================================================
    // Mouse

    /** What a synthesised mouse event carries besides its position. */
    struct MouseOptions
    {
        enum class Button { left, right, middle, none };

        Button button = Button::left;
        bool ctrl = false, shift = false, alt = false;
        int clickCount = 1;
        /** Where the button went down, in the target's coordinates; the event's own position when unset. */
        std::optional<juce::Point<float>> mouseDownPosition;
        bool wasDragged = false;

        static MouseOptions withCtrl() { MouseOptions o; o.ctrl = true; return o; }
        static MouseOptions withShift() { MouseOptions o; o.shift = true; return o; }
        static MouseOptions rightButton() { MouseOptions o; o.button = Button::right; return o; }
        static MouseOptions noButton() { MouseOptions o; o.button = Button::none; return o; }
        static MouseOptions clicks (int count) { MouseOptions o; o.clickCount = count; return o; }
    };

    juce::ModifierKeys modifiersFor (const MouseOptions& options);

    /** An event for the target at a position in its own coordinates, from the
        desktop's main mouse source. */
    juce::MouseEvent makeMouseEvent (juce::Component& target, juce::Point<float> position,
                                     const MouseOptions& options = {});

    // Single handler calls, each with one synthesised event.
    void sendMouseDown (juce::Component& target, juce::Point<float> position, const MouseOptions& options = {});
    void sendMouseDrag (juce::Component& target, juce::Point<float> position, const MouseOptions& options = {});
    void sendMouseUp (juce::Component& target, juce::Point<float> position, const MouseOptions& options = {});
    void sendMouseMove (juce::Component& target, juce::Point<float> position);
    void sendMouseEnter (juce::Component& target, juce::Point<float> position);
    void sendMouseExit (juce::Component& target, juce::Point<float> position);

    /** A press, optional drags and a release on one component, with the
        mouse-down position, drag flag and modifiers kept consistent across its
        events as a real gesture has them. The press is sent on construction;
        the release only by release(). */
    class MouseGesture
    {
    public:
        MouseGesture (juce::Component& target, juce::Point<float> downPosition, MouseOptions options = {});

        /** Drags to the position; the modifiers may change mid-gesture. */
        MouseGesture& dragTo (juce::Point<float> position);
        MouseGesture& dragTo (juce::Point<float> position, const MouseOptions& modifiersNow);
        /** Drags there in equal steps, one event each. */
        MouseGesture& dragInSteps (juce::Point<float> position, int steps);
        /** Releases where the last event was. */
        void release();

    private:
        void send (void (juce::Component::*handler) (const juce::MouseEvent&), juce::Point<float> position);

        juce::Component& target;
        MouseOptions options;
        juce::Point<float> last;
        bool released = false;
    };

    /** Press and release at one point. clickCount 2 makes it the second click of a double-click. */
    void click (juce::Component& target, juce::Point<float> position, const MouseOptions& options = {});
    /** Both clicks of a double-click, with mouseDoubleClick after the second press, as JUCE sends them. */
    void doubleClick (juce::Component& target, juce::Point<float> position, const MouseOptions& options = {});

    //==============================================================================
    // Keys

    /** A key that carries its text character, as a real key press does:
        KeyPress ('g') alone has none. */
    juce::KeyPress textKey (juce::juce_wchar character, juce::ModifierKeys modifiers = {});

    /** Calls the component's keyPressed and returns what it returned. */
    bool pressKey (juce::Component& component, const juce::KeyPress& key);

    /** Offers the key as a window does: to the focused component, then to each
        parent in turn until one uses it. Returns whether one did. Key
        listeners are not consulted (JUCE keeps them private). */
    bool deliverKey (juce::Component& focused, const juce::KeyPress& key);

    //==============================================================================
    // Finding children

    /** The first descendant of that name and type, searched depth first; null when none. */
    template <typename ComponentType = juce::Component>
    ComponentType* findChild (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
        {
            if (child->getName() == name)
                if (auto* typed = dynamic_cast<ComponentType*> (child))
                    return typed;
            if (auto* found = findChild<ComponentType> (*child, name))
                return found;
        }
        return nullptr;
    }

    //==============================================================================
    // Rendering

    /** Gives the component the size, then paints it (and its children) through
        the software renderer at scale 1. */
    juce::Image render (juce::Component& component, int width, int height);
    /** Paints the component at its current size. */
    juce::Image render (juce::Component& component);
    /** Paints the component at the size over an opaque backdrop of the colour,
        so that translucent fills read back as the colour they blend to
        (backdrop.overlaidWith (fill)). Afterwards the component is back in its
        parent, at its position, with its visibility, at the new size. */
    juce::Image renderOn (juce::Component& component, juce::Colour backdrop, int width, int height);

    // SWINGLOOM_SAVE_RENDERS=<folder> in the environment saves every render
    // there as a PNG, to look at what a widget draws.

    /** Whether the pixel lies within tolerance of the colour in every channel
        (alpha included). Probe at least 2 pixels inside a shape, never text.
        On failure the image is saved as a PNG (see saveFailedRender) and its
        path is part of the message. */
    ::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected,
                                          int tolerance = 3);

    /** Pixels whose channels differ by more than the tolerance, within the area (all when empty). */
    int countDifferingPixels (const juce::Image& a, const juce::Image& b, int tolerance = 3,
                              juce::Rectangle<int> area = {});

    /** Two renders of one component that differ in one state must differ
        somewhere in the area; both are saved when they do not. */
    ::testing::AssertionResult rendersDiffer (const juce::Image& a, const juce::Image& b,
                                              juce::Rectangle<int> area = {}, int tolerance = 3);

    /** Where failing renders are saved: "swingloom-gui-failures" beside the
        process's scratch folder, so it outlives the scratch. */
    juce::File failedRenderFolder();
    /** Saves the image there as "<suite>.<test>-<content hash>.png" and returns the file. */
    juce::File saveFailedRender (const juce::Image& image);

    /** Saves a render as a PNG file. */
    bool savePng (const juce::Image& image, const juce::File& file);
}
