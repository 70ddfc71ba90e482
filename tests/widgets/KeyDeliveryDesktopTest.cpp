// The key-delivery helper against a real window: a key pressed in a focused
// window reaches the same components, in the same order, as deliverKey sends
// it to them without a window.
#include "support/DesktopTestSupport.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    /** Records every key offered to it and uses the ones it is told to. */
    struct KeyRecorder final : public juce::Component
    {
        KeyRecorder (juce::String n, juce::StringArray& l, juce::juce_wchar consumed)
            : name (std::move (n)), log (l), uses (consumed)
        {
            setWantsKeyboardFocus (true);
        }

        bool keyPressed (const juce::KeyPress& key) override
        {
            log.add (name + ":" + juce::String::charToString (key.getTextCharacter()));
            return key.getTextCharacter() == uses;
        }

        juce::String name;
        juce::StringArray& log;
        juce::juce_wchar uses;
    };

    struct Window
    {
        explicit Window (juce::StringArray& log) : top ("window", log, 'w'), panel ("panel", log, 'p'), grid ("grid", log, 'g')
        {
            top.addAndMakeVisible (panel);
            panel.addAndMakeVisible (grid);
            panel.setBounds (10, 10, 200, 150);
            grid.setBounds (10, 10, 100, 100);
        }

        KeyRecorder top, panel, grid;
    };
}

TEST (KeyDeliveryDesktop, AKeyClimbsFromTheFocusedComponentAsInARealWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    juce::StringArray real, simulated;
    Window onScreen (real), offScreen (simulated);

    DesktopWindow window (onScreen.top);
    ASSERT_TRUE (window.focus (onScreen.grid)) << "the X server did not focus the test window";

    for (const auto character : { 'g', 'p', 'w', 'x' })
    {
        SCOPED_TRACE (juce::String::charToString (character));
        real.clear();
        simulated.clear();
        const bool usedInWindow = window.sendKey (textKey (character));
        const bool usedByHelper = deliverKey (offScreen.grid, textKey (character));
        EXPECT_EQ (usedByHelper, usedInWindow);
        EXPECT_EQ (simulated, real);
    }
    EXPECT_EQ (real, juce::StringArray ("grid:x", "panel:x", "window:x"));
}
