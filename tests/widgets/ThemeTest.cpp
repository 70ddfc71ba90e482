/*
 * Checks the theme's free functions: bar colours that repeat every four bars, fonts that share one
 * face and style and differ only in height, and a background gradient that runs top to bottom.
 */
#include "widgets/Theme.h"

#include <gtest/gtest.h>

// Bars 0 to 3 each have a colour and bars 4 and 7 repeat bars 0 and 3. Of the negatives, -4 takes
// bar 0's colour while -1 takes a colour outside the four.
TEST (Theme, BarColoursCycleEveryFourBarsAndNegativeBarsAreCyan)
{
    const std::pair<int, juce::uint32> cases[] = {
        { 0, 0xff0099ff }, { 1, 0xff00ff88 }, { 2, 0xffff6600 }, { 3, 0xff9966ff },
        { 4, 0xff0099ff }, { 7, 0xff9966ff }, { -1, 0xff00e5ff }, { -4, 0xff0099ff },
    };
    for (const auto& [bar, argb] : cases)
        EXPECT_EQ (getThemeBarColour (bar).getARGB(), argb) << "bar " << bar;
}

TEST (Theme, FontsDifferOnlyInHeight)
{
    const auto base = themeFont();
    EXPECT_FLOAT_EQ (base.getHeight(), 14.0f);
    EXPECT_EQ (base.getStyleFlags(), juce::Font::plain);
    EXPECT_EQ (base.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (base.getTypefaceStyle(), "Regular");
    EXPECT_TRUE (base == themeFontAlt());

    // Both families at height 9 equal the base font once set back to 14, so height is their only
    // difference.
    for (const auto& font : { getThemeFont (9.0f), getThemeFontAlt (9.0f) })
    {
        EXPECT_FLOAT_EQ (font.getHeight(), 9.0f);
        EXPECT_TRUE (font.withHeight (14.0f) == base);
    }
}

TEST (Theme, BackgroundGradientRunsDownTheAreaFromXZero)
{
    // For the area x=50, y=30, w=200, h=100 the gradient runs from (0,30) to (0,130): top to
    // bottom of the area, with x held at 0 whatever the area's x.
    const auto gradient = makeThemeBackgroundGradient ({ 50.0f, 30.0f, 200.0f, 100.0f });
    EXPECT_FALSE (gradient.isRadial);
    EXPECT_EQ (gradient.point1, juce::Point<float> (0.0f, 30.0f));
    EXPECT_EQ (gradient.point2, juce::Point<float> (0.0f, 130.0f));
    EXPECT_EQ (gradient.getColour (0).getARGB(), 0xff0f0f15u);
    EXPECT_EQ (gradient.getColour (1).getARGB(), 0xff080810u);
}
