/*
 * Computes grouped-block timing and drives a panel that edits one block at a time. Free functions
 * turn block length, steps per bar and tempo into a cap on divisions and a time per note. They
 * also map a 0 to 1 knob position to a division count on a log scale and back, pick warning
 * labels, and lay out the knobs and curve preview. The panel is made active with a block id and
 * loaded through updateFromBlock, setDivisions and setTimingContext. User moves reach the owner
 * through the on…Changed and onUngroup callbacks with that id, except while isUpdatingFromBlock
 * marks the panel's own knob changes.
 */
#include "widgets/GroupedBlockControlPanel.h"

#include "diagnostics/DeferredTrace.h"
#include "widgets/Theme.h"

#include <cmath>

namespace
{
    // Notes at least shortestBlockNoteMs long but shorter than this are labelled as a glitch.
    constexpr double glitchNoteMs = 10.0;
    constexpr int largestDivisionsCap = 256;

    const char* const idleTooltip = "Shift + click consecutive steps and press 'g' to form a group; "
                                    "this panel will allow you to edit the group's microtiming";
    const char* const activeTooltip = "Grouped Block Controls - Use the knobs to control subdivisions, "
                                      "timing curve, and rotation of the selected grouped block.";

    juce::String divisionsSuffix (int divisions)
    {
        return " (" + juce::String (divisions) + ")";
    }

    struct KnobSetup
    {
        const char* name;
        const char* caption;
        float minValue, maxValue, interval;
        const char* suffix;
        const char* tooltip;
    };

    // Each knob starts at 0 with 0 as its default; range, interval and suffix come from the setup.
    std::unique_ptr<ParameterKnob> makeKnob (const KnobSetup& setup)
    {
        auto knob = std::make_unique<ParameterKnob>();
        knob->setName (setup.name);
        knob->setLabel (setup.caption);
        knob->setRange (setup.minValue, setup.maxValue, setup.interval);
        knob->setValue (0.0f, false);
        knob->setSuffix (setup.suffix);
        knob->setDefaultValue (0.0f);
        knob->setTooltip (setup.tooltip);
        return knob;
    }
}

// Converts the block to milliseconds with a bar counted as four beats, then counts how many notes
// of shortestBlockNoteMs fit, truncated and clamped to 1 to 256. Four steps at 16 per bar and 120
// bpm make 1 beat, 500 ms. A tempo of 0 gives an infinite length and so the cap of 256.
int getBlockDivisionsCap (int blockStepCount, int stepsPerBar, double bpm)
{
    const double beats = blockStepCount * (4.0 / stepsPerBar);
    const double durationMs = beats * 60000.0 / bpm;
    const double fitting = durationMs / shortestBlockNoteMs;
    // Written so that a tempo of 0 or a non-number still gives a count in range.
    if (! (fitting >= 1.0))
        return 1;
    if (fitting >= (double) largestDivisionsCap)
        return largestDivisionsCap;
    return (int) fitting;
}

// Maps a 0 to 1 knob position to a count on a log scale, so equal knob moves multiply the count:
// with a maximum of 256, position 0.25 gives 2^2 = 4, 0.5 gives 16 and 0.75 gives 64. The ends are
// pinned to 1 and the maximum.
int knobPositionToDivisions (float position, int maxDivisions)
{
    if (position <= 0.0f)
        return 1;
    if (position >= 1.0f)
        return maxDivisions;
    const int divisions = (int) std::round (std::pow (2.0f, std::log2 ((float) maxDivisions) * position));
    return juce::jlimit (1, std::max (1, maxDivisions), divisions);
}

// Inverse of knobPositionToDivisions: 16 of 256 gives log2 16 / log2 256 = 4 / 8 = 0.5.
float divisionsToKnobPosition (int divisions, int maxDivisions)
{
    if (divisions <= 1)
        return 0.0f;
    if (divisions >= maxDivisions)
        return 1.0f;
    return juce::jlimit (0.0f, 1.0f, std::log2 ((float) divisions) / std::log2 ((float) maxDivisions));
}

// Same beats-to-milliseconds conversion as the cap, split among the divisions: 4 steps at 16 per
// bar and 120 bpm in 8 divisions gives 500 / 8 = 62.5 ms.
double getBlockTimePerNote (int blockStepCount, int stepsPerBar, double bpm, int divisions)
{
    return 4.0 / stepsPerBar * blockStepCount * 60000.0 / bpm / divisions;
}

// Builds text such as 1 div or 8 divs and the time to one decimal. Below shortestBlockNoteMs the
// time is marked TOO FAST, below glitchNoteMs GLITCH, each with its signal colour; otherwise it
// gets the comfortable colour and no marker.
BlockTimingLabels describeBlockTiming (int divisions, double millisecondsPerNote)
{
    BlockTimingLabels labels;
    labels.countText = juce::String (divisions) + " div" + (divisions > 1 ? "s" : "");
    labels.timingText = juce::String::formatted ("%.1f", millisecondsPerNote) + "ms/note";

    if (millisecondsPerNote < shortestBlockNoteMs)
    {
        labels.timingText << juce::String::fromUTF8 (" \xe2\x9a\xa0 TOO FAST");
        labels.timingColour = ThemeSignalColours::tooFast.withAlpha ((juce::uint8) 230);
    }
    else if (millisecondsPerNote < glitchNoteMs)
    {
        labels.timingText << juce::String::fromUTF8 (" \xe2\x9a\xa1 GLITCH");
        labels.timingColour = ThemeSignalColours::glitch.withAlpha ((juce::uint8) 230);
    }
    else
    {
        labels.timingColour = ThemeSignalColours::comfortable.withAlpha ((juce::uint8) 178);
    }
    return labels;
}

// For a width of 590, x0 is 100 and the knobs sit at 100, 260 and 420, spanning 390 pixels. Labels
// start at the knobs' bottom or the panel height if smaller, and the ungroup button stays 158
// pixels from the right edge.
GroupedBlockControlPanelLayout getGroupedBlockControlPanelLayout (int width, int height)
{
    // Three 70-pixel knobs 160 pixels apart, centred; the labels under the first.
    const int x0 = (width - 390) / 2;
    const int y1 = std::min (height, 70);

    GroupedBlockControlPanelLayout layout;
    layout.divisionsKnob = { x0, 0, 70, 70 };
    layout.tensionKnob = { x0 + 160, 0, 70, 70 };
    layout.rotationKnob = { x0 + 320, 0, 70, 70 };
    layout.countLabel = { x0, y1, 70, 18 };
    layout.timingLabel = { x0, y1 + 18, 70, 18 };
    layout.ungroupButton = { width - 158, 22, 66, 26 };
    return layout;
}

// Bars fill the left 60% of the panel from a 10-pixel margin, on a baseline 15 pixels above the
// bottom. Heights start at half the tallest; tension reshapes them along a power curve of
// position, rotation scales by a sine between 0.7 and 1.3, then they are clamped to 10 and the
// tallest. For width 500, height 100, 4 divisions: bars 68 wide at x 10, 80, 150, 220; tension 1
// makes the third (0.25 + 0.5) × 35 = 26.25 high.
std::vector<juce::Rectangle<float>> getBlockCurvePreviewBars (int width, int height, int divisions,
                                                              float tension, float rotation)
{
    std::vector<juce::Rectangle<float>> bars;
    if (divisions <= 0)
        return bars;

    const int previewWidth = std::min (width, (int) (0.6 * width));
    const int barSpan = std::max (previewWidth - 20, 0);
    const int tallest = std::max (height - 30, 0);
    const auto baseLine = (float) (tallest + 15);
    const auto barWidth = (float) std::max (barSpan / divisions - 2, 0);

    bars.reserve ((size_t) divisions);
    for (int i = 0; i < divisions; ++i)
    {
        const int x = barSpan * i / divisions + 10;
        const float p = (float) i / (float) divisions;

        float barHeight = (float) tallest / 2.0f;
        if (tension != 0.0f)
            barHeight = (std::pow (p, tension + 1.0f) + 0.5f) * (float) tallest / 2.0f;
        if (rotation != 0.0f)
            barHeight *= std::sin (p * juce::MathConstants<float>::twoPi * rotation) * 0.3f + 1.0f;
        barHeight = std::min ((float) tallest, std::max (10.0f, barHeight));

        bars.emplace_back ((float) x, baseLine - barHeight, barWidth, barHeight);
    }
    return bars;
}

// Frames the area right of the bar preview, from the 60% mark to the panel's edge, offset by half
// a pixel.
juce::Rectangle<float> getBlockCurvePreviewOutline (int width, int height)
{
    const int previewWidth = std::min (width, (int) (0.6 * width));
    return { (float) previewWidth + 0.5f, 0.5f, (float) std::max (width - previewWidth - 1, 0),
             (float) std::max (height - 1, 0) };
}

//==============================================================================
GroupedBlockControlPanel::GroupedBlockControlPanel()
{
    // The divisions knob runs over positions 0 to 1, not counts, and its suffix shows the count.
    // Rotation is in degrees on the knob and a fraction of a turn everywhere else.
    setTooltip (idleTooltip);

    divisionsKnob = makeKnob ({ "DivisionsKnob", "Divisions", 0.0f, 1.0f, 0.01f, " (1)",
                                "Divisions - number of timing subdivisions within the grouped block. Higher values "
                                "divide the group into more total steps (max 256 for extreme glitch effects)." });
    divisionsKnob->onValueChange = [this] (float position) { divisionsKnobChanged (position); };
    addAndMakeVisible (*divisionsKnob);

    tensionKnob = makeKnob ({ "TensionKnob", "Tension", -1.0f, 1.0f, 0.01f, "%",
                              "Tension - controls the timing curve of the block. Negative values rush (compress to "
                              "start), positive values drag (compress to end). 0 = linear timing." });
    tensionKnob->onValueChange = [this] (float tension) { tensionKnobChanged (tension); };
    addAndMakeVisible (*tensionKnob);

    rotationKnob = makeKnob ({ "RotationKnob", "Rotation", 0.0f, 360.0f, 1.0f, " deg",
                               "Rotation - rotates the timing pattern within the block. Range: 0-360 degrees "
                               "(0 = no rotation, 360 = full cycle rotation)." });
    rotationKnob->onValueChange = [this] (float degrees) { rotationKnobChanged (degrees); };
    addAndMakeVisible (*rotationKnob);

    ungroupButton = std::make_unique<juce::TextButton> ("Ungroup");
    ungroupButton->setName ("UngroupButton");
    ungroupButton->setColour (juce::TextButton::buttonColourId, ThemeSignalColours::destructive.withAlpha (0.8f));
    ungroupButton->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    ungroupButton->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    ungroupButton->onClick = [this] { ungroupClicked(); };
    addAndMakeVisible (*ungroupButton);

    divisionCountLabel = std::make_unique<juce::Label> ("DivCount", "8 divisions");
    divisionCountLabel->setFont (getThemeFont (14.0f).withStyle (juce::Font::bold));
    divisionCountLabel->setColour (juce::Label::textColourId, ThemeSignalColours::countHighlight);
    divisionCountLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*divisionCountLabel);

    timingInfoLabel = std::make_unique<juce::Label> ("TimingInfo", "62.5ms/note");
    timingInfoLabel->setFont (getThemeFont (11.0f));
    timingInfoLabel->setColour (juce::Label::textColourId, ThemeSignalColours::caption.withAlpha (0.7f));
    timingInfoLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*timingInfoLabel);
}

GroupedBlockControlPanel::~GroupedBlockControlPanel() = default;

// Only switches the panel to active; the knobs keep their values until updateFromBlock loads the
// block's.
void GroupedBlockControlPanel::setActiveBlock (int blockId)
{
    printTrace ("GroupedBlockControlPanel::setActiveBlock - Setting active block to %d (previous: %d)\n", blockId,
                activeBlockId);
    activeBlockId = blockId;
    setTooltip (activeTooltip);
    repaint();
}

// Back to idle with knobs at zero and divisions at 1. The flag is raised around the resets so any
// knob callback they cause returns without reaching the owner.
void GroupedBlockControlPanel::clearActiveBlock()
{
    printTrace ("GroupedBlockControlPanel::clearActiveBlock - Clearing active block (was: %d)\n", activeBlockId);
    activeBlockId = -1;
    setTooltip (idleTooltip);

    isUpdatingFromBlock = true;
    divisionsKnob->setValue (0.0f, false);
    divisionsKnob->setSuffix (divisionsSuffix (1));
    tensionKnob->setValue (0.0f, false);
    rotationKnob->setValue (0.0f, false);
    isUpdatingFromBlock = false;
    repaint();
}

// Loads a block without reporting back. The step count is inclusive, so steps 4 to 7 make 4, and
// it is set before the divisions knob because the knob position depends on the cap it feeds; a
// rotation of 0.25 shows as 90 degrees.
void GroupedBlockControlPanel::updateFromBlock (const GroupedBlock& block)
{
    isUpdatingFromBlock = true;
    blockStepCount = block.endStep - block.startStep + 1;
    currentDivisions = block.subdivisions;
    showDivisionsOnKnob (block.subdivisions);
    tensionKnob->setValue (block.tension, false);
    rotationKnob->setValue (block.rotation * 360.0f, false);
    updateTimingInfo();
    isUpdatingFromBlock = false;
}

// Step count and tempo change the cap and the time per note, so the labels are rebuilt.
void GroupedBlockControlPanel::setTimingContext (int stepCount, double bpm)
{
    blockStepCount = stepCount;
    currentBPM = bpm;
    updateTimingInfo();
}

void GroupedBlockControlPanel::setDivisions (int divisions)
{
    currentDivisions = divisions;
    updateTimingInfo();

    isUpdatingFromBlock = true;
    showDivisionsOnKnob (divisions);
    isUpdatingFromBlock = false;
}

void GroupedBlockControlPanel::showDivisionsOnKnob (int divisions)
{
    divisionsKnob->setValue (divisionsToKnobValue (divisions), false);
    divisionsKnob->setSuffix (divisionsSuffix (divisions));
}

int GroupedBlockControlPanel::getMaxDivisions() const
{
    return getBlockDivisionsCap (blockStepCount, stepsPerBar, currentBPM);
}

int GroupedBlockControlPanel::knobValueToDivisions (float position) const
{
    return knobPositionToDivisions (position, getMaxDivisions());
}

float GroupedBlockControlPanel::divisionsToKnobValue (int divisions) const
{
    return divisionsToKnobPosition (divisions, getMaxDivisions());
}

void GroupedBlockControlPanel::updateTimingInfo()
{
    const auto labels = describeBlockTiming (currentDivisions,
                                             getBlockTimePerNote (blockStepCount, stepsPerBar, currentBPM,
                                                                  currentDivisions));
    divisionCountLabel->setText (labels.countText, juce::dontSendNotification);
    timingInfoLabel->setText (labels.timingText, juce::dontSendNotification);
    timingInfoLabel->setColour (juce::Label::textColourId, labels.timingColour);
}

//==============================================================================
void GroupedBlockControlPanel::divisionsKnobChanged (float position)
{
    printTrace ("GroupedBlockControlPanel::divisionsKnob changed: value=%.3f, activeBlockId=%d, isUpdatingFromBlock=%d\n",
                (double) position, activeBlockId, (int) isUpdatingFromBlock);
    if (isUpdatingFromBlock || activeBlockId <= 0)
    {
        printTrace ("  Divisions callback blocked: isUpdatingFromBlock=%d, activeBlockId=%d\n", (int) isUpdatingFromBlock,
                    activeBlockId);
        return;
    }

    // The count, not the raw position, goes into the suffix, the labels and the call to the owner.
    const int divisions = knobValueToDivisions (position);
    divisionsKnob->setSuffix (divisionsSuffix (divisions));
    currentDivisions = divisions;
    updateTimingInfo();

    if (onDivisionsChanged)
    {
        printTrace ("  Calling onDivisionsChanged: divisions=%d\n", divisions);
        onDivisionsChanged (activeBlockId, divisions);
    }
}

void GroupedBlockControlPanel::tensionKnobChanged (float tension)
{
    printTrace ("GroupedBlockControlPanel::tensionKnob changed: value=%.3f, activeBlockId=%d, isUpdatingFromBlock=%d, "
                "hasCallback=%d\n",
                (double) tension, activeBlockId, (int) isUpdatingFromBlock, (int) (onTensionChanged != nullptr));
    if (isUpdatingFromBlock || activeBlockId < 1)
    {
        printTrace ("  Callback blocked: isUpdatingFromBlock=%d, activeBlockId=%d\n", (int) isUpdatingFromBlock,
                    activeBlockId);
        return;
    }

    if (onTensionChanged)
    {
        printTrace ("  Calling onTensionChanged callback\n");
        // Tension goes to the owner as the knob's raw value, -1 to 1.
        onTensionChanged (activeBlockId, tension);
    }
}

void GroupedBlockControlPanel::rotationKnobChanged (float degrees)
{
    if (isUpdatingFromBlock || activeBlockId < 1)
        return;
    if (onRotationChanged)
        onRotationChanged (activeBlockId, degrees / 360.0f);
}

void GroupedBlockControlPanel::ungroupClicked()
{
    // Without an owner to ungroup it, the block stays active.
    if (activeBlockId <= 0 || ! onUngroup)
        return;
    onUngroup (activeBlockId);
    // Once the owner has ungrouped the block, the panel returns to idle.
    clearActiveBlock();
}

//==============================================================================
void GroupedBlockControlPanel::resized()
{
    const auto layout = getGroupedBlockControlPanelLayout (getWidth(), getHeight());
    divisionsKnob->setBounds (layout.divisionsKnob);
    tensionKnob->setBounds (layout.tensionKnob);
    rotationKnob->setBounds (layout.rotationKnob);
    divisionCountLabel->setBounds (layout.countLabel);
    timingInfoLabel->setBounds (layout.timingLabel);
    ungroupButton->setBounds (layout.ungroupButton);
}

// An idle panel shows only a hint; an active one draws the curve preview bars with a vertical cyan
// gradient and the frame beside them.
void GroupedBlockControlPanel::paint (juce::Graphics& g)
{
    g.setColour (ThemeColours::background.withAlpha ((juce::uint8) 8));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    if (activeBlockId <= 0)
    {
        g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 64));
        g.setFont (getThemeFont (10.0f));
        g.drawText ("Select a grouped block to edit microtiming", getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    // The preview follows the knobs' committed values, not a drag in progress.
    const auto bars = getBlockCurvePreviewBars (getWidth(), getHeight(),
                                                knobValueToDivisions (divisionsKnob->getValue()),
                                                tensionKnob->getValue(), rotationKnob->getValue() / 360.0f);
    for (const auto& bar : bars)
    {
        g.setGradientFill (juce::ColourGradient (ThemeColours::electricCyan.withAlpha ((juce::uint8) 230), bar.getX(),
                                                 bar.getY(), ThemeColours::electricCyan.withAlpha ((juce::uint8) 153),
                                                 bar.getX(), bar.getBottom(), false));
        g.fillRoundedRectangle (bar, 1.0f);
    }

    g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 51));
    g.drawRoundedRectangle (getBlockCurvePreviewOutline (getWidth(), getHeight()), 4.0f, 0.5f);
}
