// The value knob: its drag arithmetic, when it commits and to whom, the reset
// gesture, values pushed in from outside, and what it draws.
#include "widgets/ParameterKnob.h"
#include "widgets/Theme.h"

#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

using namespace swingloom::test;

namespace
{
    // Each test gets a fresh knob on a 0 to 100 range with no interval, and a list of every value
    // the knob sends through onValueChange.
    class ParameterKnobTest : public ::testing::Test
    {
    protected:
        ParameterKnobTest()
        {
            knob.setRange (0.0f, 100.0f, 0.0f);
            // The tests check both how many values arrive and which ones, so every value sent is
            // kept, in order.
            knob.onValueChange = [this] (float v) { committed.push_back (v); };
        }

        /** A press at the knob's centre and a vertical drag of pixels upwards (negative: down). */
        MouseGesture dragUp (int pixels, const MouseOptions& modifiers = {})
        {
            // Screen y grows downwards, so an upward drag subtracts: dragUp (200) moves the
            // pointer from y 67 to y −133.
            MouseGesture gesture (knob, centre);
            gesture.dragTo (centre.translated (0.0f, (float) -pixels), modifiers);
            return gesture;
        }

        // It is declared before the knob, so it is constructed first and destroyed last, and it
        // spans the knob's whole lifetime.
        StdoutCapture quiet; // the knob traces its drags
        ParameterKnob knob;
        std::vector<float> committed;
        // Close to the centre (40, 67.5) that getParameterKnobGeometry gives for 80 by 120, so a
        // press here lands on the knob's body.
        const juce::Point<float> centre { 40.0f, 67.0f };
    };

    // Only Shift and Ctrl are set; every other option keeps its default.
    MouseOptions modifiers (bool shift, bool ctrl)
    {
        MouseOptions options;
        options.shift = shift;
        options.ctrl = ctrl;
        return options;
    }
}

TEST_F (ParameterKnobTest, ADragMovesOnlyThePendingValueAndCommitsOnceOnRelease)
{
    struct Case
    {
        const char* what;
        float minValue, maxValue, interval, start;
        int pixelsUp;
        bool shift, ctrl;
        float expected;
    };
    // The expected values follow from 200 px crossing the range's whole width. For example, 0 to
    // 100 gives 0.5 per pixel. Shift divides the distance by 10 (200 px → 10), Ctrl by 100 (→ 1),
    // and both together by 200 (→ 0.5). Over −1..1 the width is 2, so 50 px adds 0.5. With Shift
    // on 0..1, 234 px gives 0.117, which snaps to 0.12. On 0..360, 101 px gives 181.8, which
    // becomes 182.
    const Case cases[] = {
        { "200 px up cross the whole range", 0, 100, 0, 0, 200, false, false, 100.0f },
        { "Shift needs ten times the distance", 0, 100, 0, 0, 200, true, false, 10.0f },
        { "Ctrl a hundred times", 0, 100, 0, 0, 200, false, true, 1.0f },
        { "Shift and Ctrl two hundred times", 0, 100, 0, 0, 200, true, true, 0.5f },
        { "the range's width counts, not its ends", -1, 1, 0, 0, 50, false, false, 0.5f },
        { "a drag past the end stops there", 0, 100, 0, 60, 400, false, false, 100.0f },
        { "a drag below the start stops at the minimum", 0, 100, 0, 20, -100, false, false, 0.0f },
        { "the value lands on the interval", 0, 1, 0.01f, 0, 234, true, false, 0.12f },
        { "an interval of 1 gives whole values", 0, 360, 1, 0, 101, false, false, 182.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The range comes first, so the start value below is taken inside the new range.
        knob.setRange (c.minValue, c.maxValue, c.interval);
        knob.setValue (c.start, false);
        committed.clear();

        // The gesture is kept so the button stays down until release() further on.
        auto gesture = dragUp (c.pixelsUp, modifiers (c.shift, c.ctrl));
        EXPECT_TRUE (knob.isBeingDragged());
        EXPECT_NEAR (knob.getPendingValue(), c.expected, 1.0e-4f);
        // The committed value keeps the start for the whole drag; only the pending value moves.
        EXPECT_FLOAT_EQ (knob.getValue(), c.start);
        EXPECT_TRUE (committed.empty()) << "nothing is sent while the button is held";

        gesture.release();
        EXPECT_FALSE (knob.isBeingDragged());
        EXPECT_NEAR (knob.getValue(), c.expected, 1.0e-4f);
        // This is an ASSERT so that committed[0] below is never read from an empty vector.
        ASSERT_EQ (committed.size(), 1u);
        EXPECT_FLOAT_EQ (committed[0], knob.getValue());
    }
}

// The modifier scales the total distance from the press, not just the movement after it. 100 px
// alone gives 50. The same 100 px with Shift gives 100 × 100 / 2000 = 5, not 50. 160 px with Shift
// then gives 8.
TEST_F (ParameterKnobTest, AModifierPressedMidDragRescalesTheWholeDistance)
{
    MouseGesture gesture (knob, centre);
    gesture.dragTo (centre.translated (0.0f, -100.0f));
    EXPECT_FLOAT_EQ (knob.getPendingValue(), 50.0f);

    gesture.dragTo (centre.translated (0.0f, -100.0f), MouseOptions::withShift());
    EXPECT_FLOAT_EQ (knob.getPendingValue(), 5.0f);

    // The result depends only on where the drag ends, not on how many steps it took to get there.
    gesture.dragInSteps (centre.translated (0.0f, -160.0f), 6);
    gesture.release();
    EXPECT_EQ (committed, std::vector<float> { 8.0f }) << "one commit for the whole gesture";
}

TEST_F (ParameterKnobTest, APressWithoutMovementCommitsNothing)
{
    knob.setValue (30.0f, false);
    click (knob, centre);
    EXPECT_TRUE (committed.empty());
    EXPECT_FLOAT_EQ (knob.getValue(), 30.0f);
    // A drag back to where it started is no change either.
    dragUp (40).dragTo (centre).release();
    EXPECT_TRUE (committed.empty());
}

TEST_F (ParameterKnobTest, OutsideValuesWaitUntilTheDragEndsAndAreConstrained)
{
    // 20 px up from 0 on a 0 to 100 range puts the pending value at 10.
    auto gesture = dragUp (20);
    // A value arriving from outside during a drag does not replace the pending value. The
    // committed list below shows it is not sent either.
    knob.setValue (70.0f, true);
    EXPECT_FLOAT_EQ (knob.getPendingValue(), 10.0f) << "the value under the user's hand wins";
    gesture.release();
    EXPECT_EQ (committed, std::vector<float> { 10.0f });

    // Once the drag is over, 70 differs from 10, so it is applied and announced.
    knob.setValue (70.0f, true);
    EXPECT_FLOAT_EQ (knob.getValue(), 70.0f);
    EXPECT_EQ (committed.back(), 70.0f);

    // Within 0.001 of the value: nothing happens, even with notification.
    committed.clear();
    // 70.0005 is within 0.001 of 70, so it counts as no change.
    knob.setValue (70.0005f, true);
    EXPECT_TRUE (committed.empty());

    // Without notification a change is applied silently, clamped and snapped.
    knob.setRange (0.0f, 1.0f, 0.01f);
    // 0.237 on a 0.01 grid is 23.7 steps, which rounds to 24, giving 0.24. In the next call, 5 is
    // clamped to the maximum of 1.
    knob.setValue (0.237f, false);
    EXPECT_FLOAT_EQ (knob.getValue(), 0.24f);
    knob.setValue (5.0f, false);
    EXPECT_FLOAT_EQ (knob.getValue(), 1.0f);
    EXPECT_TRUE (committed.empty());
}

TEST_F (ParameterKnobTest, ResetGesturesRestoreTheDefaultAndAlwaysAnnounceIt)
{
    knob.setDefaultValue (25.0f);

    // A double-click's first press starts a drag that commits nothing; its second resets.
    const std::pair<const char*, std::function<void()>> gestures[] = {
        { "Ctrl-click", [this] { click (knob, centre, MouseOptions::withCtrl()); } },
        { "double-click", [this] { doubleClick (knob, centre); } },
    };
    // Each gesture is tried from 80 and from 25. From 25 the value does not change, yet 25 must
    // still be announced, unlike the 0.001 rule for setValue.
    for (const auto& [name, gesture] : gestures)
    {
        for (const float start : { 80.0f, 25.0f }) // away from the default, and already on it
        {
            SCOPED_TRACE (juce::String (name) + " from " + juce::String (start));
            knob.setValue (start, false);
            committed.clear();
            gesture();
            EXPECT_EQ (committed, std::vector<float> { 25.0f });
            EXPECT_FLOAT_EQ (knob.getValue(), 25.0f);
            // No drag may be left open, not even the one the double-click's first press started.
            EXPECT_FALSE (knob.isBeingDragged());
        }
    }
}

TEST (ParameterKnobArithmetic, ConstrainingSnapsToTheIntervalThenClampsEitherWayRound)
{
    struct Case
    {
        float value, minValue, maxValue, interval, expected;
    };
    // Ties round away from zero: 2.5 → 3 and −2.5 → −3. 0.235 on a 0.1 grid is 2.35 steps, which
    // becomes 0.2. Interval 0 leaves the value as it is. When the minimum is above the maximum (5,
    // 1), 7 still ends at 5 and −3 at 1. 361 snaps to itself and is then clamped to 360.
    const Case cases[] = {
        { 0.237f, 0, 1, 0.01f, 0.24f },   { 0.235f, 0, 1, 0.1f, 0.2f },  { 2.5f, 0, 10, 1, 3.0f },
        { -2.5f, -10, 10, 1, -3.0f },     { 0.237f, 0, 1, 0, 0.237f },   { 7.0f, 5, 1, 0, 5.0f },
        { -3.0f, 5, 1, 0, 1.0f },         { 361.0f, 0, 360, 1, 360.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (constrainKnobValue (c.value, c.minValue, c.maxValue, c.interval), c.expected)
            << c.value << " in " << c.minValue << ".." << c.maxValue << " by " << c.interval;
}

TEST (ParameterKnobArithmetic, TheValueTextShowsAsManyDecimalsAsTheIntervalNeeds)
{
    struct Case
    {
        float value, interval;
        const char* suffix;
        float displayScale;
        const char* expected;
    };
    // The decimals follow interval × displayScale: 1 gives none, 0.1 gives one, 0.01 gives two,
    // and 0 also gives two ("3.00"). At scale 100, 0.01 becomes 1, so there are no decimals, and
    // 0.001 becomes 0.1, so there is one ("12.5%"). 90.7 shows as "90" and −0.7 as "0", so neither
    // is rounded to the nearest whole.
    const Case cases[] = {
        { 90.7f, 1.0f, " deg", 1.0f, "90 deg" }, { -0.7f, 1.0f, "", 1.0f, "0" },
        { 12.34f, 0.1f, "", 1.0f, "12.3" },      { 0.25f, 0.01f, "%", 1.0f, "0.25%" },
        { 0.5f, 0.01f, " (10)", 1.0f, "0.50 (10)" }, { 3.0f, 0.0f, "", 1.0f, "3.00" },
        // Shown at 100: a −1..1 value in percent, on whole steps.
        { 0.5f, 0.01f, "%", 100.0f, "50%" },     { -1.0f, 0.01f, "%", 100.0f, "-100%" },
        { 0.29f, 0.01f, "%", 100.0f, "29%" },    { -0.07f, 0.01f, "%", 100.0f, "-7%" },
        { 0.125f, 0.001f, "%", 100.0f, "12.5%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatKnobValue (c.value, c.interval, c.suffix, c.displayScale), juce::String (c.expected))
            << c.value << " at " << c.displayScale;
}

TEST (ParameterKnobArithmetic, TheDefaultKnobIsDrawnRoundItsCentreAndItsIndicatorSweepsFromLowerLeftToLowerRight)
{
    // For 80 by 120, the body is 42 across around (40, 67.5), and the value text takes the bottom
    // 15 px, from y 105 to 120.
    const auto geometry = getParameterKnobGeometry (80, 120);
    EXPECT_FLOAT_EQ (geometry.diameter, 42.0f);
    EXPECT_EQ (geometry.centre, juce::Point<float> (40.0f, 67.5f));
    EXPECT_EQ (geometry.valueStrip, juce::Rectangle<float> (0.0f, 105.0f, 80.0f, 15.0f));

    // Turns the indicator's angle into a unit vector. Because y points down on screen, a positive
    // y means below the centre.
    const auto direction = [] (float proportion) {
        const float angle = getKnobIndicatorAngle (proportion);
        return juce::Point<float> (std::cos (angle), std::sin (angle));
    };
    // cos 45° = sin 45° = √0.5. At proportion 0 the indicator points down and to the left, at 0.5
    // straight up, and at 1 down and to the right.
    const float r = std::sqrt (0.5f);
    EXPECT_NEAR (direction (0.0f).x, -r, 1e-5f);
    EXPECT_NEAR (direction (0.0f).y, r, 1e-5f);
    EXPECT_NEAR (direction (0.5f).x, 0.0f, 1e-5f);
    EXPECT_NEAR (direction (0.5f).y, -1.0f, 1e-5f);
    EXPECT_NEAR (direction (1.0f).x, r, 1e-5f);
    EXPECT_NEAR (direction (1.0f).y, r, 1e-5f);

    // A value above the maximum gives 1, and a range of zero width gives 0 instead of dividing by
    // zero.
    EXPECT_FLOAT_EQ (getKnobProportion (150.0f, 0.0f, 100.0f), 1.0f);
    EXPECT_FLOAT_EQ (getKnobProportion (5.0f, 5.0f, 5.0f), 0.0f);
}

TEST_F (ParameterKnobTest, ItDrawsItsBodyItsIndicatorAndADragHighlight)
{
    // The knob takes no keyboard focus, neither by itself nor when clicked.
    EXPECT_FALSE (knob.getWantsKeyboardFocus());
    EXPECT_FALSE (knob.getMouseClickGrabsKeyboardFocus());

    knob.setLabel ("Swing");
    knob.setSuffix ("%");
    const auto backdrop = ThemeColours::background;
    const auto atMinimum = renderOn (knob, backdrop, 80, 120);

    // The inner disc, below the highlight and away from the indicator.
    EXPECT_TRUE (pixelNear (atMinimum, 40, 77, ThemeColours::surface));
    // Outside the body the backdrop shows through.
    EXPECT_TRUE (pixelNear (atMinimum, 3, 60, backdrop));

    // The indicator sits at the lower left at the minimum and at the lower right at the maximum.
    const juce::Rectangle<int> lowerLeft (24, 72, 12, 12), lowerRight (44, 72, 12, 12);
    knob.setValue (100.0f, false);
    const auto atMaximum = renderOn (knob, backdrop, 80, 120);
    // The two 12 px squares flank the lower half of the body, left and right of x 40. Moving the
    // value from 0 to 100 must change both.
    EXPECT_TRUE (rendersDiffer (atMinimum, atMaximum, lowerLeft));
    EXPECT_TRUE (rendersDiffer (atMinimum, atMaximum, lowerRight));

    // While dragging, an accent ring goes round the body.
    knob.setValue (0.0f, false);
    // The press alone starts the drag, so the ring must show before any movement.
    auto gesture = MouseGesture (knob, centre);
    const auto dragging = renderOn (knob, backdrop, 80, 120);
    gesture.release();
    // The top of the ring lies near y 67.5 − 21 = 46.5, inside this box from y 44 to 48.
    const juce::Rectangle<int> topOfRing (35, 44, 10, 4);
    EXPECT_TRUE (rendersDiffer (atMinimum, dragging, topOfRing));
}
