#pragma once

#include <JuceHeader.h>

#include <vector>

/** What the drag tooltip describes: one step (its place, velocity and timing
    offset in milliseconds, samples and ticks) or, in block mode, one grouped
    block. Block mode reuses the fields: velocity is −1, velocity127 holds the
    block's number of steps, milliseconds its last step and samples its
    subdivisions; blockVelocity is the block's own velocity (−1: not shown).
    Bars and steps always count 16 steps to a bar. */
struct DragTooltipContent
{
    int step = -1;
    int bar = 1;
    int stepInBar = 1;
    float velocity = 0.0f;
    float timing = 0.0f;
    int velocity127 = 0;
    double milliseconds = 0.0;
    int samples = 0;
    double ticks = 0.0;
    float blockVelocity = -1.0f;

    bool isBlock() const noexcept { return velocity < 0.0f; }
};

/** A step's description. One step is taken as a sixteenth note of the tempo,
    whatever the timing division; samples are truncated toward zero and the
    milliseconds follow from the truncated samples; ticks count 960 per step. */
DragTooltipContent describeDragTooltipStep (int step, float velocity, float timing, double sampleRate, double bpm);

/** A grouped block's description, with its velocity (0..1) when one is
    given; the ticks of the previous content stay. */
DragTooltipContent describeDragTooltipBlock (const DragTooltipContent& previous, int startStep, int endStep,
                                             int stepCount, int subdivisions, float velocity = -1.0f);

/** One line of text the tooltip draws, left-justified in its area. */
struct DragTooltipLine
{
    juce::String text;
    juce::Rectangle<float> area;
    float fontHeight = 9.0f;
    bool secondary = false; // the faint usage hint, not the white text
};

/** The lines for the content in a box of the given width. The step box's
    usage hint lies below its 58 pixels and is cut off. */
std::vector<DragTooltipLine> getDragTooltipLines (const DragTooltipContent& content, int width);

constexpr int dragTooltipWidth = 220;
/** 58 pixels for a step, 88 for a block. */
int getDragTooltipHeight (const DragTooltipContent& content);

/** The small floating box in the step grid's top left corner that describes
    the hovered or dragged step, or a grouped block. It never takes the mouse
    and changes nothing; the grid fills and hides it. It draws nothing before
    its first show and keeps its last content while hidden. Message thread only. */
class DragTooltipComponent : public juce::Component
{
public:
    DragTooltipComponent();
    ~DragTooltipComponent() override;

    /** Shows a step's values (velocity 0..1, timing in fractions of a step). */
    void showForStep (int step, float velocity, float timing, double sampleRate, double bpm);
    /** Shows a grouped block's range and subdivisions, and its velocity
        (0..1) when one is given: the block's own, or where a drag of its bar
        would put it. */
    void showForGroupedBlock (int startStep, int endStep, int stepCount, int subdivisions, float velocity = -1.0f);

    bool hasContent() const noexcept { return contentShown; }
    const DragTooltipContent& getContent() const noexcept { return content; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    /** Gives the box the height of its mode, keeping its position. */
    void fitToContent();

    DragTooltipContent content;
    bool contentShown = false;
    juce::Colour borderColour { juce::Colours::white };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragTooltipComponent)
};
