/*
 * Builds the theme's fonts anew on each call and maps bar indices and areas to colours; nothing is
 * stored between calls.
 */
#include "widgets/Theme.h"

juce::Font themeFont()
{
    return juce::Font (14.0f, juce::Font::plain);
}

juce::Font themeFontAlt()
{
    return themeFont();
}

juce::Font getThemeTitleFont()
{
    return juce::Font ("Helvetica", "Regular", 18.0f);
}

juce::Font getThemeFont (float height)
{
    return themeFont().withHeight (height);
}

juce::Font getThemeFontAlt (float height)
{
    return themeFontAlt().withHeight (height);
}

juce::Colour getThemeBarColour (int barIndex)
{
    // barIndex 6 gives 2, orange; in C++ -1 % 4 is -1, which no case matches, so it takes the
    // default.
    switch (barIndex % 4)
    {
        case 0:  return ThemeColours::electricBlue;
        case 1:  return ThemeColours::electricGreen;
        case 2:  return ThemeColours::electricOrange;
        case 3:  return juce::Colour (0xff9966ffu);
        default: return ThemeColours::electricCyan;
    }
}

juce::ColourGradient makeThemeBackgroundGradient (juce::Rectangle<float> area)
{
    // Both points share x 0, so the colour changes only with y, from the area's top to its bottom.
    return juce::ColourGradient (juce::Colour (0xff0f0f15u), 0.0f, area.getY(),
                                 juce::Colour (0xff080810u), 0.0f, area.getBottom(), false);
}
