#pragma once

#include <JuceHeader.h>

#include "model/GroupedBlock.h"
#include "widgets/ParameterKnob.h"

#include <functional>
#include <memory>
#include <vector>

/** The shortest note a grouped block's subdivisions may make, in milliseconds. */
inline constexpr double shortestBlockNoteMs = 5.0;

/** The most subdivisions a block may get: as many as fit in its duration at
    shortestBlockNoteMs each, within 1..256. The block lasts stepCount steps of a grid of
    stepsPerBar steps to a four-beat bar, at the tempo. */
int getBlockDivisionsCap (int blockStepCount, int stepsPerBar, double bpm);

/** The divisions knob's logarithmic scale: position 0 is 1 subdivision,
    position 1 the cap, the middle its square root. */
int knobPositionToDivisions (float position, int maxDivisions);
float divisionsToKnobPosition (int divisions, int maxDivisions);

/** Milliseconds between the block's subdivisions. */
double getBlockTimePerNote (int blockStepCount, int stepsPerBar, double bpm, int divisions);

/** The texts and colour of the panel's two labels. */
struct BlockTimingLabels
{
    juce::String countText;   // "1 div", "8 divs"
    juce::String timingText;  // "62.5ms/note", with a warning below 10 ms
    juce::Colour timingColour;
};
BlockTimingLabels describeBlockTiming (int divisions, double millisecondsPerNote);

/** Where the panel's children go in a panel of the given size. */
struct GroupedBlockControlPanelLayout
{
    juce::Rectangle<int> divisionsKnob, tensionKnob, rotationKnob;
    juce::Rectangle<int> countLabel, timingLabel;
    juce::Rectangle<int> ungroupButton;
};
GroupedBlockControlPanelLayout getGroupedBlockControlPanelLayout (int width, int height);

/** The preview of a block's timing curve: one bar per subdivision across the
    left 60 % of the panel, standing on a common base line. */
std::vector<juce::Rectangle<float>> getBlockCurvePreviewBars (int width, int height, int divisions,
                                                              float tension, float rotation);
/** The outline drawn round the panel right of the preview. */
juce::Rectangle<float> getBlockCurvePreviewOutline (int width, int height);

/** The step grid's editor for the grouped block it is working on: which block
    is active, how many steps it spans, the tempo and the resulting cap on
    subdivisions, with knobs for divisions, tension and rotation, an Ungroup
    button and labels showing the subdivision count and the time per note.

    Knob changes reach the owner through the callbacks only while a block is
    active and only for user actions: the panel writes its knobs silently
    whenever it loads a block. Message thread only. */
class GroupedBlockControlPanel : public juce::Component,
                                 public juce::SettableTooltipClient
{
public:
    GroupedBlockControlPanel();
    ~GroupedBlockControlPanel() override;

    std::function<void (int blockId, int divisions)> onDivisionsChanged;
    std::function<void (int blockId, float tension)> onTensionChanged;
    std::function<void (int blockId, float rotation)> onRotationChanged;  // fraction of a cycle, 0..1
    std::function<void (int blockId)> onUngroup;

    /** Makes the block the one the knobs edit; its values come with updateFromBlock(). */
    void setActiveBlock (int blockId);
    /** Drops the active block and puts the knobs back to their rest values;
        the labels keep their last texts. */
    void clearActiveBlock();
    /** Shows a block's subdivisions, tension and rotation, without telling anyone. */
    void updateFromBlock (const GroupedBlock& block);
    /** The block's length and the tempo the cap and the time per note use. */
    void setTimingContext (int stepCount, double bpm);
    /** Shows a subdivision count (a clamped request, say) without telling anyone. */
    void setDivisions (int divisions);

    int getMaxDivisions() const;
    int knobValueToDivisions (float position) const;
    float divisionsToKnobValue (int divisions) const;
    /** Rewrites the two labels from the current divisions, block length and tempo. */
    void updateTimingInfo();

    int getActiveBlockId() const noexcept { return activeBlockId; }
    int getCurrentDivisions() const noexcept { return currentDivisions; }
    int getBlockStepCount() const noexcept { return blockStepCount; }
    double getCurrentBPM() const noexcept { return currentBPM; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void divisionsKnobChanged (float position);
    void tensionKnobChanged (float tension);
    void rotationKnobChanged (float degrees);
    void ungroupClicked();
    void showDivisionsOnKnob (int divisions);

    std::unique_ptr<ParameterKnob> divisionsKnob;
    std::unique_ptr<ParameterKnob> tensionKnob;
    std::unique_ptr<ParameterKnob> rotationKnob;
    std::unique_ptr<juce::TextButton> ungroupButton;
    std::unique_ptr<juce::Label> divisionCountLabel;
    std::unique_ptr<juce::Label> timingInfoLabel;

    int activeBlockId = -1;
    bool isUpdatingFromBlock = false;
    int currentDivisions = 8;
    int blockStepCount = 4;
    double currentBPM = 120.0;
    int stepsPerBar = 16;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GroupedBlockControlPanel)
};
