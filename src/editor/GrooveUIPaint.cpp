/*
 * Lays out and draws the main panel. resized asks getLayout for one rectangle per child, which
 * getGrooveUILayout computes from the panel's size and the microtiming panel's state, and applies
 * each through setBoundsOf so children that were never created are skipped. paint draws, back to
 * front, a vertical background gradient, the title badge with its glow and title, a random grain,
 * a shaded area behind the three knobs, the step grid's frame, a footer shade and a version line.
 * paintOverChildren draws the grid frame once more, above the children.
 */
#include "editor/GrooveUI.h"

#include "diagnostics/DeferredTrace.h"
#include "widgets/ActiveStepsSlider.h"
#include "widgets/DragButton.h"
#include "widgets/FileDropZone.h"
#include "widgets/GrooveEditor.h"
#include "widgets/GroupedBlockMicrotimingPanel.h"
#include "widgets/ParameterKnob.h"
#include "widgets/Theme.h"

namespace
{
    // Fixed panel coordinates for the title badge, 125 by 25 pixels with its top-left corner at
    // (20, 53); the badge fill, both glow rings and the title text are all placed from this one
    // rectangle.
    const juce::Rectangle<float> titleBadge { 20.0f, 53.0f, 125.0f, 25.0f };
    constexpr float badgeCorner = 3.0f;
    // Grain settings: 100 one-pixel dots per paint, each given an alpha drawn between 0 and 0.02,
    // so the texture stays barely visible.
    constexpr int grainDots = 100;
    constexpr float grainMaxAlpha = 0.02f;
    constexpr int knobAreaMargin = 15;
    constexpr float footerShadeHeight = 50.0f;
    constexpr float versionFontHeight = 8.5f;
    // Composed into the footer's version text by paint as major.minor.patch.
    constexpr int versionMajor = 1, versionMinor = 0, versionPatch = 1;

    // Skips a child that was never created, so resized can place every slot without null checks of
    // its own.
    void setBoundsOf (juce::Component* component, juce::Rectangle<int> bounds)
    {
        if (component != nullptr)
            component->setBounds (bounds);
    }

    /** The step grid's frame: a shadow one pixel below and a faint outline. */
    void drawStepGridFrame (juce::Graphics& g, juce::Rectangle<int> grid)
    {
        // Worked example: a grid at (10, 20, 100, 50) gets its shadow at (9, 20, 102, 52), one
        // pixel wider on each side and two taller below, at alpha 51 of 255; the faint outline
        // then follows the grid exactly at half a pixel.
        const auto bounds = grid.toFloat();
        g.setColour (ThemeColours::shadow.withAlpha ((juce::uint8) 51));
        g.drawRoundedRectangle (bounds.getX() - 1.0f, bounds.getY(), bounds.getWidth() + 2.0f, bounds.getHeight() + 2.0f,
                                3.0f, 1.0f);
        g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 31));
        g.drawRoundedRectangle (bounds, 3.0f, 0.5f);
    }
}

//==============================================================================
MicrotimingPanelState GrooveUI::getMicrotimingPanelState() const
{
    // Three cases feed the layout: no panel at all, a panel without an active block, or a panel
    // holding one.
    if (groupedBlockMicrotimingPanel == nullptr)
        return MicrotimingPanelState::absent;
    return groupedBlockMicrotimingPanel->hasActiveBlock() ? MicrotimingPanelState::holdingBlock
                                                          : MicrotimingPanelState::empty;
}

GrooveUILayout GrooveUI::getLayout() const
{
    // The rectangles depend only on the size and this panel state, so they change with the
    // microtiming panel's block as well as with the panel's size.
    return getGrooveUILayout (getWidth(), getHeight(), getMicrotimingPanelState());
}

void GrooveUI::resized()
{
    // Computed once, then handed out slot by slot; each child's bounds come straight from the
    // matching field of the layout.
    const auto layout = getLayout();

    setBoundsOf (grooveTemplateSelector.get(), layout.grooveTemplateSelector);
    setBoundsOf (velocityPatternSelector.get(), layout.velocityPatternSelector);
    setBoundsOf (groove2Selector.get(), layout.groove2Selector);
    setBoundsOf (combinationSelector.get(), layout.combinationSelector);
    setBoundsOf (combineButton.get(), layout.combineButton);
    setBoundsOf (clearButton.get(), layout.clearButton);
    setBoundsOf (infectifyButton.get(), layout.infectifyButton);
    setBoundsOf (scaleButton.get(), layout.scaleButton);
    setBoundsOf (midiExportButton.get(), layout.midiExportButton);
    setBoundsOf (saveButton.get(), layout.saveButton);

    setBoundsOf (swingKnob.get(), layout.swingKnob);
    setBoundsOf (velocityDepthKnob.get(), layout.velocityDepthKnob);
    setBoundsOf (magnetismKnob.get(), layout.magnetismKnob);
    setBoundsOf (midiOutputLabel.get(), layout.midiOutputLabel);
    setBoundsOf (midiOutputToggle.get(), layout.midiOutputToggle);
    setBoundsOf (midiDeviceSelector.get(), layout.midiDeviceSelector);
    setBoundsOf (midiChannelLabel.get(), layout.midiChannelLabel);
    setBoundsOf (midiChannelSlider.get(), layout.midiChannelSlider);
    setBoundsOf (midiBaseNoteLabel.get(), layout.midiBaseNoteLabel);
    setBoundsOf (midiBaseNoteSlider.get(), layout.midiBaseNoteSlider);
    setBoundsOf (activeStepsSlider.get(), layout.activeStepsSlider);
    setBoundsOf (grooveEditor.get(), layout.grooveEditor);

    setBoundsOf (fileDropZone.get(), layout.fileDropZone);
    // Each layout pass also makes the microtiming panel visible, and the drop zone is made visible
    // only when that panel exists.
    if (groupedBlockMicrotimingPanel != nullptr)
    {
        groupedBlockMicrotimingPanel->setBounds (layout.microtimingPanel);
        groupedBlockMicrotimingPanel->setVisible (true);
        if (fileDropZone != nullptr)
            fileDropZone->setVisible (true);
    }

    printTrace ("[OK] Layout completed with proper structure\n");
}

//==============================================================================
void GrooveUI::paint (juce::Graphics& g)
{
    // middle is an integer half taken before conversion: a width of 801 gives 400, not 400.5.
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto middle = (float) (getWidth() / 2);

    // Background
    juce::ColourGradient background (ThemeColours::background, middle, 0.0f,
                                     ThemeColours::background.withAlpha ((juce::uint8) 250), middle, h, false);
    // The extra stops keep the colour fully opaque down to 30 percent of the height, then ease to
    // alpha 252 by 70 percent and 250 at the bottom.
    background.addColour (0.3, ThemeColours::background);
    background.addColour (0.7, ThemeColours::background.withAlpha ((juce::uint8) 252));
    g.setGradientFill (background);
    g.fillAll();

    // Title badge, its glow and outline, and the title
    g.setGradientFill (juce::ColourGradient (ThemeColours::surface.withAlpha ((juce::uint8) 31), titleBadge.getX(),
                                             titleBadge.getY(), ThemeColours::surface.withAlpha ((juce::uint8) 51),
                                             titleBadge.getX(), titleBadge.getBottom(), false));
    g.fillRoundedRectangle (titleBadge, badgeCorner);
    // Two cyan rings drawn 1.5 and 3 pixels outside the badge, with corner radii grown by 1 and 2
    // so they follow its rounding, form the glow; the hairline outline on the badge itself is
    // drawn after them.
    g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 20));
    g.drawRoundedRectangle (titleBadge.expanded (1.5f), badgeCorner + 1.0f, 1.5f);
    g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 13));
    g.drawRoundedRectangle (titleBadge.expanded (3.0f), badgeCorner + 2.0f, 2.0f);
    g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 38));
    g.drawRoundedRectangle (titleBadge, badgeCorner, 0.5f);

    // The title is filled with a vertical gradient from cyan at the badge's top to a slightly
    // brighter cyan at alpha 242 at its bottom.
    g.setGradientFill (juce::ColourGradient (ThemeColours::electricCyan, titleBadge.getX(), titleBadge.getY(),
                                             ThemeColours::electricCyan.brighter (0.15f).withAlpha ((juce::uint8) 242),
                                             titleBadge.getX(), titleBadge.getBottom(), false));
    g.setFont (getThemeTitleFont());
    g.drawText ("swingloom", titleBadge, juce::Justification::centred, true);

    // Grain: a new scatter on every paint
    juce::Random random;
    // x and y scale by the full width and height, so the dots land anywhere on the panel, under
    // the children as well.
    for (int dot = 0; dot < grainDots; ++dot)
    {
        const float x = random.nextFloat() * w;
        const float y = random.nextFloat() * h;
        const float alpha = random.nextFloat() * grainMaxAlpha;
        g.setColour (ThemeColours::textPrimary.withAlpha (alpha));
        g.fillEllipse (x, y, 1.0f, 1.0f);
    }

    // The knobs' common area
    if (swingKnob != nullptr && velocityDepthKnob != nullptr && magnetismKnob != nullptr)
    {
        // The union of the three knobs' bounds, grown by 15 pixels on every side; drawn only when
        // all three knobs exist, since the union needs each of them.
        const auto area = swingKnob->getBounds()
                              .getUnion (velocityDepthKnob->getBounds())
                              .getUnion (magnetismKnob->getBounds())
                              .expanded (knobAreaMargin)
                              .toFloat();
        g.setColour (ThemeColours::surface.withAlpha ((juce::uint8) 20));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 15));
        g.drawRoundedRectangle (area, 3.0f, 0.5f);
    }

    // Drawn here only while the editor is visible; paintOverChildren draws it again on top,
    // testing for a non-zero size instead of visibility.
    if (grooveEditor != nullptr && grooveEditor->isVisible())
        drawStepGridFrame (g, grooveEditor->getBounds());

    // Footer shade
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, h - footerShadeHeight,
                                             ThemeColours::shadow.withAlpha ((juce::uint8) 38), 0.0f, h, false));
    // The shade runs from transparent 50 pixels above the bottom to the theme shadow at alpha 38
    // at the bottom edge.
    g.fillRect (0.0f, h - footerShadeHeight, w, footerShadeHeight);

    // Version, right-aligned 15 pixels from the right edge
    const auto version = "Swingloom " + juce::String::formatted ("v%d.%d.%d", versionMajor, versionMinor, versionPatch);
    // One font object serves both the measurement and the drawing, so the measured width matches
    // what is drawn.
    const auto font = getThemeFont (versionFontHeight);
    // The text box starts tw + 25 pixels from the right and is tw + 10 wide, so its right edge
    // sits 15 pixels in; with a width of 800 and tw of 60 it spans 715 to 785, and its bottom lies
    // 6 pixels above the panel's bottom.
    const int tw = (int) font.getStringWidthFloat (version);
    g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 102));
    g.setFont (font);
    g.drawText (version, juce::Rectangle<int> (getWidth() - tw - 25, getHeight() - 18, tw + 10, 12),
                juce::Justification::centredRight, true);
}

void GrooveUI::paintOverChildren (juce::Graphics& g)
{
    // Painted after the children so the editor cannot cover its own frame; an editor of zero width
    // or height gets no frame.
    if (grooveEditor != nullptr && grooveEditor->getWidth() > 0 && grooveEditor->getHeight() > 0)
        drawStepGridFrame (g, grooveEditor->getBounds());
}
