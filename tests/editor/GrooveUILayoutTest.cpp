/*
 * Tests the panel's layout and painting. It covers child bounds at the 1200 x 700 native size, the
 * bottom-row split between the drop zone and the microtiming panel, scaling at the minimum window
 * size, the layout function at narrow and short sizes, and theme pixels at several scales. The
 * editor-level tests read the bounds of real components, while getGrooveUILayout is also called
 * directly with chosen sizes and microtiming panel states.
 */
#include "editor/EditorFixture.h"
#include "widgets/Theme.h"

using namespace swingloom::test;

namespace
{
    // The bounds are in the panel's own coordinates. The header items sit 116 px apart, a 110 px
    // item plus a 6 px gap, giving x positions of 20, 136, 252 and so on.
    struct ChildBounds
    {
        const char* name;
        juce::Rectangle<int> bounds;
    };

    // The header, the knobs, the slider and the grid do not depend on the microtiming panel.
    const ChildBounds fixedChildren[] = {
        { "GrooveTemplateSelector", { 20, 4, 110, 22 } },
        { "VelocityPatternSelector", { 136, 4, 110, 22 } },
        { "Groove2Selector", { 252, 4, 110, 22 } },
        { "CombinationSelector", { 368, 4, 110, 22 } },
        { "CombineButton", { 484, 4, 110, 22 } },
        { "ClearGrooveButton", { 600, 4, 110, 22 } },
        { "InfectifyButton", { 716, 4, 110, 22 } },
        { "ScaleSelector", { 832, 4, 45, 22 } },
        { "Save", { 974, 2, 100, 25 } },
        { "MIDI_Export", { 1080, 4, 100, 22 } },
        { "SwingKnob", { 395, 85, 70, 70 } },
        { "VelocityDepthKnob", { 565, 85, 70, 70 } },
        { "MagnetismKnob", { 735, 85, 70, 70 } },
        { "ActiveStepsSlider", { 30, 190, 1140, 20 } },
        { "GrooveEditor", { 30, 225, 1140, 325 } },
    };

    /** A child of the panel by component name; the Save button has none, so by its text. */
    juce::Component* childNamed (GrooveUI& panel, const juce::String& name)
    {
        // The Save button is found through the panel's getter, because it carries no component
        // name.
        if (name == "Save")
            return panel.getSaveButton();
        return findChild (panel, name);
    }

    /** The child's bounds in the window's coordinates, through the panel's transform. */
    juce::Rectangle<int> boundsInWindow (TactwrightEditor& editor, juce::Component& child)
    {
        // getLocalArea maps through the panel's scale transform. At half size, a child at (20, 4,
        // 110, 22) lands at (10, 2, 55, 11).
        return editor.getLocalArea (&child, child.getLocalBounds());
    }
}

TEST_F (EditorTest, AtItsNativeSizeThePanelPutsEveryChildInItsPlace)
{
    struct Split
    {
        const char* what;
        bool withBlock;
        juce::Rectangle<int> dropZone, microtimingPanel;
    };
    // Both splits end at x = 1170, the grid's right edge (30 + 1140), with a 10 px gap between the
    // two parts. Without a block the panel starts at 30 + 451 + 10 = 491; with a block it starts
    // at 30 + 245 + 10 = 285.
    const Split splits[] = {
        { "no block in the microtiming panel", false, { 30, 570, 451, 110 }, { 491, 570, 679, 110 } },
        { "a block in the microtiming panel", true, { 30, 570, 245, 110 }, { 285, 570, 885, 110 } },
    };

    ASSERT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 1200, 700));
    for (const auto& split : splits)
    {
        SCOPED_TRACE (split.what);
        // The block is only a value handed to the microtiming panel, so only its id and steps are
        // set.
        GroupedBlock block;
        block.id = 1000;
        block.stepIndices = { 0, 1, 2, 3 };
        if (split.withBlock)
            microtiming().setBlock (block); // reports its state: the panel lays the row out again
        else
            microtiming().clearBlock();

        for (const auto& child : fixedChildren)
        {
            auto* component = childNamed (panel(), child.name);
            ASSERT_NE (component, nullptr) << child.name;
            EXPECT_EQ (component->getBounds(), child.bounds) << child.name;
        }
        EXPECT_EQ (findChild (panel(), "FileDropZone")->getBounds(), split.dropZone);
        EXPECT_EQ (findChild (panel(), "GroupedBlockMicrotimingPanel")->getBounds(), split.microtimingPanel);
    }
}

TEST_F (EditorTest, AtTheSmallestWindowEveryChildKeepsItsLayoutAtHalfTheSize)
{
    // At the minimum size the panel keeps its 1200 x 700 bounds and is scaled by half. Each
    // expected box is rounded outward: Save at (974, 2, 100, 25) halves to (487, 1, 50, 12.5),
    // which becomes (487, 1, 50, 13).
    editor->setSize (editorMinimumWidth, editorMinimumHeight);

    EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));
    for (const auto& child : fixedChildren)
    {
        auto* component = childNamed (panel(), child.name);
        const auto expected = juce::Rectangle<float> (child.bounds.toFloat()) * 0.5f;
        EXPECT_EQ (boundsInWindow (*editor, *component), expected.getSmallestIntegerContainer()) << child.name;
    }
    // The drop zone without a block, (30, 570, 451, 110), halves to (15, 285, 225.5, 55), and
    // rounding outward gives a width of 226.
    EXPECT_EQ (boundsInWindow (*editor, *findChild (panel(), "FileDropZone")), (juce::Rectangle<int> (15, 285, 226, 55)));
}

TEST (GrooveUILayout, ANarrowPanelGivesItsHeaderItemsWhatIsLeft)
{
    // At 400 px wide the first three selectors keep their full width. The combination selector
    // gets only the 12 px that remain before a 20 px right margin, and every item after it gets no
    // width.
    const auto layout = getGrooveUILayout (400, 700, MicrotimingPanelState::empty);

    EXPECT_EQ (layout.grooveTemplateSelector, (juce::Rectangle<int> (20, 4, 110, 22)));
    EXPECT_EQ (layout.velocityPatternSelector, (juce::Rectangle<int> (136, 4, 110, 22)));
    EXPECT_EQ (layout.groove2Selector, (juce::Rectangle<int> (252, 4, 110, 22)));
    EXPECT_EQ (layout.combinationSelector, (juce::Rectangle<int> (368, 4, 12, 22)));
    for (const auto& item : { layout.combineButton, layout.clearButton, layout.infectifyButton, layout.scaleButton })
        EXPECT_EQ (item.getWidth(), 0);
    EXPECT_EQ (layout.swingKnob.getX(), -5); // the knob group stays centred: (400 - 410) / 2
}

TEST (GrooveUILayout, WithoutAMicrotimingPanelTheDropZoneTakesTheBottomRowInset)
{
    // Without a microtiming panel, the drop zone takes the bottom row (30, 570, 1140, 110) inset
    // by 5 px on each side, giving (35, 575, 1130, 100).
    const auto layout = getGrooveUILayout (1200, 700, MicrotimingPanelState::absent);
    EXPECT_EQ (layout.fileDropZone, (juce::Rectangle<int> (35, 575, 1130, 100)));
    EXPECT_TRUE (layout.microtimingPanel.isEmpty());

    // At 100 px high the grid shrinks to no height, and the drop zone's height must not become
    // negative.
    const auto squeezed = getGrooveUILayout (1200, 100, MicrotimingPanelState::empty);
    EXPECT_EQ (squeezed.grooveEditor.getHeight(), 0);
    EXPECT_GE (squeezed.fileDropZone.getHeight(), 0);
}

//==============================================================================
TEST_F (EditorTest, ThePanelPaintsTheThemeOverTheWholeWindowAtEveryScale)
{
    for (const float scale : { 1.0f, 0.75f, 0.5f })
    {
        SCOPED_TRACE (scale);
        // Each scale is rendered at the window size the editor reports for that scale.
        const auto size = getEditorSizeForScale (scale);
        const auto image = render (*editor, size.getWidth(), size.getHeight());
        // at maps native panel coordinates to scaled pixels, truncating: (1196, 660) at 0.75
        // becomes (897, 495).
        const auto at = [scale] (int x, int y) { return juce::Point<int> ((int) (x * scale), (int) (y * scale)); };

        // Open background above the knobs, and the window's corners: the theme, never the window grey.
        for (const auto point : { at (1000, 50), at (3, 3), at (1196, 660), at (3, 696) })
            EXPECT_TRUE (pixelNear (image, point.x, point.y, ThemeColours::background, 6)) << point.toString();

        // A knob's body is lighter than the panel around it.
        const auto body = image.getPixelAt (at (430, 135).x, at (430, 135).y);
        const auto beside = image.getPixelAt (at (480, 135).x, at (480, 135).y);
        // The knob's body must be brighter than the panel beside it by more than 0.03 at every
        // scale.
        EXPECT_GT (body.getBrightness(), beside.getBrightness() + 0.03f) << body.toDisplayString (true);
    }
}

TEST_F (EditorTest, AWindowOffThePanelsAspectShowsTheWindowGreyBesideIt)
{
    // At 900 px wide the panel scales to 900 x 525, leaving a 175 px strip below it. (450, 650)
    // falls in that strip, while (450, 40) falls inside the panel.
    const auto image = render (*editor, 900, 700); // the panel at 75 % is 525 high
    EXPECT_TRUE (pixelNear (image, 450, 650, ThemeSignalColours::windowBackground));
    EXPECT_TRUE (pixelNear (image, 450, 40, ThemeColours::background, 6));
}

TEST_F (EditorTest, TheGrainChangesWithEveryPaint)
{
    const auto first = render (panel());
    const auto second = render (panel());
    // Two paints of the same panel must differ, so the grain texture is drawn afresh on each
    // paint.
    EXPECT_TRUE (rendersDiffer (first, second, {}, 0));
}
