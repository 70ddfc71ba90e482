/*
 * Turns a panel size and the microtiming panel's state into a rectangle for every child, with no
 * state kept between calls. Header items are cut left to right from a row inset by 20. Each item
 * and gap is clamped to what is left, and save and export are anchored from the right edge. Below
 * the header, take cuts strips from the top, each clamped to the remaining height, so a short
 * panel yields zero-height strips rather than negative ones. The grid gets everything except 150
 * pixels. The bottom row is then split between the drop zone and the microtiming panel by state.
 */
#include "editor/GrooveUILayout.h"

#include <algorithm>

namespace
{
    constexpr int headerHeight = 30;
    constexpr int headerMargin = 20;
    constexpr int headerItemWidth = 110;
    constexpr int headerItemHeight = 22;
    constexpr int headerGap = 6;
    constexpr int scaleButtonWidth = 45;
    constexpr int rightButtonWidth = 100;
    constexpr int saveButtonHeight = 25;

    constexpr int gapAboveKnobs = 15;
    constexpr int knobRowHeight = 120;
    constexpr int knobRowInset = 40;
    constexpr int knobSize = 70;
    constexpr int knobSpacing = 170;
    // 2 × 170 + 70 = 410: three knobs, each 170 from the previous one's left edge.
    constexpr int knobGroupWidth = 2 * knobSpacing + knobSize;
    constexpr int midiGroupWidth = 300;
    constexpr int midiGroupTop = 35;     // below the knob row's top
    constexpr int midiRowHeight = 20;
    constexpr int midiSelectorHeight = 22;
    constexpr int midiRowGap = 4;
    constexpr int midiToggleWidth = 90;
    constexpr int midiCaptionWidth = 60;
    constexpr int midiSliderWidth = 85;
    constexpr int gapAboveSlider = 20;
    constexpr int sliderRowHeight = 30;
    constexpr int sliderInset = 5;
    constexpr int gapAboveGrid = 10;
    constexpr int roomBelowGrid = 150;
    constexpr int gapAboveBottomRow = 20;
    constexpr int bottomRowHeight = 110;
    constexpr int sideMargin = 30;

    constexpr float dropZoneShareWithBlock = 0.22f;
    constexpr float dropZoneShareWithoutBlock = 0.4f;
    constexpr int bottomGap = 5;

    /** The next header item: up to `width` from the left of what is left, then the gap. */
    juce::Rectangle<int> nextHeaderItem (juce::Rectangle<int>& row, int width, int y, int gap)
    {
        // Both the item and the gap are clamped, so on a narrow header the last items get width 0
        // at the row's end, never a negative width.
        auto item = row.removeFromLeft (std::min (row.getWidth(), width));
        row.removeFromLeft (std::min (row.getWidth(), gap));
        return { item.getX(), y, item.getWidth(), headerItemHeight };
    }
}

GrooveUILayout getGrooveUILayout (int width, int height, MicrotimingPanelState microtiming)
{
    // Negative sizes are treated as 0, so every width and height derived below stays non-negative.
    width = std::max (0, width);
    height = std::max (0, height);
    GrooveUILayout layout;

    // Header
    const int hh = std::min (headerHeight, height);
    // At native height the header is 30, so rowY = (30 − 22) / 2 = 4. At 1200 wide the seven
    // 110-wide items plus 6-pixel gaps end at 20 + 7 × 116 = 832, and scale then ends at 877.
    const int rowY = (hh - headerItemHeight) / 2;
    juce::Rectangle<int> header (headerMargin, 0, std::max (0, width - 2 * headerMargin), hh);
    layout.grooveTemplateSelector = nextHeaderItem (header, headerItemWidth, rowY, headerGap);
    layout.velocityPatternSelector = nextHeaderItem (header, headerItemWidth, rowY, headerGap);
    layout.groove2Selector = nextHeaderItem (header, headerItemWidth, rowY, headerGap);
    layout.combinationSelector = nextHeaderItem (header, headerItemWidth, rowY, headerGap);
    layout.combineButton = nextHeaderItem (header, headerItemWidth, rowY, headerGap);
    layout.clearButton = nextHeaderItem (header, headerItemWidth, rowY, headerGap);
    layout.infectifyButton = nextHeaderItem (header, headerItemWidth, rowY, headerGap);
    layout.scaleButton = nextHeaderItem (header, scaleButtonWidth, rowY, 0);

    // At width 1200, export sits at x 1080 and save at 1080 − 6 − 100 = 974, vertically centred at
    // (30 − 25) / 2 = 2.
    const int exportX = width - headerMargin - rightButtonWidth;
    layout.midiExportButton = { exportX, rowY, rightButtonWidth, headerItemHeight };
    layout.saveButton = { exportX - headerGap - rightButtonWidth, (hh - saveButtonHeight) / 2, rightButtonWidth,
                          saveButtonHeight };

    // Below the header, strip by strip
    juce::Rectangle<int> rest (0, hh, width, height - hh);
    // The amount is clamped to 0..remaining, so a negative request such as the grid's on a short
    // panel takes nothing.
    const auto take = [&rest] (int amount) { return rest.removeFromTop (std::max (0, std::min (amount, rest.getHeight()))); };

    take (gapAboveKnobs);
    const auto knobRow = take (knobRowHeight);
    take (gapAboveSlider);
    const auto sliderRow = take (sliderRowHeight);
    take (gapAboveGrid);
    // At 700 high: knobs y 45–165, slider y 185–215, grid from y 225 with 475 − 150 = 325, and the
    // bottom row y 570–680.
    const auto gridRow = take (rest.getHeight() - roomBelowGrid);
    take (gapAboveBottomRow);
    const auto bottomRow = take (bottomRowHeight);

    // Centred horizontally: (1200 − 410) / 2 = 395, so the knobs sit at x 395, 565 and 735, at y
    // 45 + 40 = 85.
    const int kx = (width - knobGroupWidth) / 2;
    const int ky = knobRow.getY() + knobRowInset;
    layout.swingKnob = { kx, ky, knobSize, knobSize };
    layout.velocityDepthKnob = { kx + knobSpacing, ky, knobSize, knobSize };
    layout.magnetismKnob = { kx + 2 * knobSpacing, ky, knobSize, knobSize };

    // The MIDI output group ends at the grid's right edge.
    const int mx = width - sideMargin - midiGroupWidth;
    const int captionRow = knobRow.getY() + midiGroupTop;
    const int selectorRow = captionRow + midiRowHeight + midiRowGap;
    const int valueRow = selectorRow + midiSelectorHeight + midiRowGap;
    layout.midiOutputLabel = { mx, captionRow, midiGroupWidth - midiToggleWidth, midiRowHeight };
    layout.midiOutputToggle = { mx + midiGroupWidth - midiToggleWidth, captionRow, midiToggleWidth, midiRowHeight };
    layout.midiDeviceSelector = { mx, selectorRow, midiGroupWidth, midiSelectorHeight };
    const int halfWidth = midiCaptionWidth + midiSliderWidth;
    layout.midiChannelLabel = { mx, valueRow, midiCaptionWidth, midiRowHeight };
    layout.midiChannelSlider = { mx + midiCaptionWidth, valueRow, midiSliderWidth, midiRowHeight };
    layout.midiBaseNoteLabel = { mx + midiGroupWidth - halfWidth, valueRow, midiCaptionWidth, midiRowHeight };
    layout.midiBaseNoteSlider = { mx + midiGroupWidth - midiSliderWidth, valueRow, midiSliderWidth, midiRowHeight };

    const int innerWidth = std::max (0, width - 2 * sideMargin);
    // The slider is inset 5 top and bottom within its 30-pixel strip: y 190, height 20.
    layout.activeStepsSlider = { sideMargin, sliderRow.getY() + sliderInset, innerWidth,
                                 std::max (0, sliderRow.getHeight() - 2 * sliderInset) };
    layout.grooveEditor = { sideMargin, gridRow.getY(), innerWidth, gridRow.getHeight() };

    const int b = bottomRow.getHeight();
    const int top = bottomRow.getY();
    // With no panel the drop zone fills the row inset by 5 on every side: at native size x 35, y
    // 575, 1130 × 100.
    if (microtiming == MicrotimingPanelState::absent)
    {
        layout.fileDropZone = { sideMargin + bottomGap, top + bottomGap, std::max (0, innerWidth - 2 * bottomGap),
                                std::max (0, b - 2 * bottomGap) };
    }
    else
    {
        const float share = microtiming == MicrotimingPanelState::holdingBlock ? dropZoneShareWithBlock
                                                                               : dropZoneShareWithoutBlock;
        // The share is truncated: 1140 × 0.22 = 250.8 gives 250, so the drop zone is 245 wide and
        // the panel starts at x 285 with width 885. With 0.4 the split is 456, giving a 451-wide
        // zone and a panel at x 491 with width 679.
        const int d = std::min (innerWidth, (int) ((float) innerWidth * share));
        layout.fileDropZone = { sideMargin, top, std::max (0, d - bottomGap), b };
        layout.microtimingPanel = { d + sideMargin + bottomGap, top, std::max (0, innerWidth - d - bottomGap), b };
    }
    return layout;
}
