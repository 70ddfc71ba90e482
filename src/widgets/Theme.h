#pragma once

#include <JuceHeader.h>

/** The interface's shared palette, as constant ARGB values. */
namespace ThemeColours
{
    constexpr juce::uint32 shadowArgb            = 0xff000000;
    constexpr juce::uint32 glowArgb              = 0xff00d4ff;
    constexpr juce::uint32 controlBackgroundArgb = 0xff151520;
    constexpr juce::uint32 electricOrangeArgb    = 0xffff6600;
    constexpr juce::uint32 textPrimaryArgb       = 0xfff0f0f5;
    constexpr juce::uint32 surfaceRaisedArgb     = 0xff252530;
    constexpr juce::uint32 outlineArgb           = 0xff303040;
    constexpr juce::uint32 backgroundArgb        = 0xff0a0a0f;
    constexpr juce::uint32 electricBlueArgb      = 0xff0099ff;
    constexpr juce::uint32 surfaceDarkArgb       = 0xff121218;
    constexpr juce::uint32 textSecondaryArgb     = 0xffc0c0c8;
    constexpr juce::uint32 electricGreenArgb     = 0xff00ff88;
    constexpr juce::uint32 electricCyanArgb      = 0xff00e5ff;
    constexpr juce::uint32 surfaceArgb           = 0xff1a1a25;

    const juce::Colour shadow            { shadowArgb };
    const juce::Colour glow              { glowArgb };
    const juce::Colour controlBackground { controlBackgroundArgb };
    const juce::Colour electricOrange    { electricOrangeArgb };
    const juce::Colour textPrimary       { textPrimaryArgb };
    const juce::Colour surfaceRaised     { surfaceRaisedArgb };
    const juce::Colour outline           { outlineArgb };
    const juce::Colour background        { backgroundArgb };
    const juce::Colour electricBlue      { electricBlueArgb };
    const juce::Colour surfaceDark       { surfaceDarkArgb };
    const juce::Colour textSecondary     { textSecondaryArgb };
    const juce::Colour electricGreen     { electricGreenArgb };
    const juce::Colour electricCyan      { electricCyanArgb };
    const juce::Colour surface           { surfaceArgb };
}

/** Colours beside the palette: the block panel's warnings about notes that
    get too short, its Ungroup button and its division count; the preset
    browser's search hint; the editor window's own background and the window
    scale button's text. */
namespace ThemeSignalColours
{
    const juce::Colour tooFast        { 0xffff0000 }; // under 5 ms a note
    const juce::Colour glitch         { 0xffffa500 }; // under 10 ms a note
    const juce::Colour comfortable    { 0xff90ee90 }; // longer notes
    const juce::Colour destructive    { 0xff8b0000 }; // the Ungroup button's face
    const juce::Colour countHighlight { 0xff00ffff }; // the block panel's division count
    const juce::Colour caption        { 0xffd3d3d3 }; // the block panel's time-per-note caption
    const juce::Colour searchHint     { 0xff808088 }; // the text an empty search box shows
    const juce::Colour windowBackground { 0xff555555 }; // the editor window behind its main panel
    const juce::Colour scaleButtonText  { 0xffaaaaaa }; // the window scale button's text when off
}

/** The theme's font: the default sans-serif typeface, height 14, plain. Built
    on demand: a static juce::Font would touch the typeface cache while the
    module is still being loaded. */
juce::Font themeFont();
/** The second theme font, equal to themeFont(). */
juce::Font themeFontAlt();

/** The main panel's title: typeface "Helvetica", style "Regular", height 18. */
juce::Font getThemeTitleFont();

/** themeFont() / themeFontAlt() at the given height. */
juce::Font getThemeFont (float height);
juce::Font getThemeFontAlt (float height);

/** The tint of a bar of the step grid: blue, green, orange, violet, repeating;
    cyan for a negative index. */
juce::Colour getThemeBarColour (int barIndex);

/** The step grid's background: a vertical gradient over the area. */
juce::ColourGradient makeThemeBackgroundGradient (juce::Rectangle<float> area);
