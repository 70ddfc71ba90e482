#pragma once

#include <JuceHeader.h>

#include "model/GroupedBlock.h"

#include <array>
#include <set>
#include <vector>

// The step grid's geometry as free functions of its size and of the groove it
// shows: the grid's layout() and paint() call them, the hit tests use them, and
// the tests check them without a grid.

//==============================================================================
/** Where everything of the step grid goes in a grid of a given size. */
struct GrooveEditorLayout
{
    /** Steps, blocks and bar bands: below the 28-pixel ruler and above the
        32-pixel row of nudge buttons, plus a tenth of its own height. */
    juce::Rectangle<int> gridArea;
    juce::Rectangle<int> rulerStrip;      // 22 pixels high, 3 above the grid area
    juce::Rectangle<int> timingSelector;  // top right, under the ruler
    juce::Rectangle<int> timingInfoLabel; // under the selector
    juce::Rectangle<int> dragTooltip;     // top left
    juce::Rectangle<int> lasso;           // everything above the nudge buttons
    juce::Rectangle<float> lockIcon;      // left of the timing selector
    std::array<juce::Rectangle<int>, 4> nudgeButtons; // "<<", "<", ">", ">>" centred at the bottom
};

GrooveEditorLayout getGrooveEditorLayout (int width, int height);

/** The nudge button under the point (0..3), or −1. */
int findNudgeButtonAt (const GrooveEditorLayout& layout, juce::Point<int> point);

/** The nudge buttons' labels and the samples they move the selection by. */
struct NudgeButtonSpec
{
    const char* label;
    int samples;
};
const std::array<NudgeButtonSpec, 4>& getNudgeButtonSpecs();

/** The padlock drawn on the lock icon's disc: a body in the lower half and a
    shackle (the centre line of a stroke shackleThickness wide) that stands
    well above it. Closed, both of the shackle's legs reach into the body;
    open, the shackle is lifted and its right leg ends clear of the body. */
struct LockGlyph
{
    juce::Rectangle<float> body;
    juce::Path shackle;
    float shackleThickness = 2.0f;
};
LockGlyph getLockGlyph (juce::Rectangle<float> icon, bool locked);

//==============================================================================
/** One entry of the step grid's display cache: how one step looks and where
    the mouse finds it. */
struct StepDisplayInfo
{
    float velocity = 0.0f;             // the published step's velocity, 0..1
    juce::Rectangle<float> bounds;     // the step's cell, without its timing shift
    float timing = 0.0f;               // the published step's offset, in steps
    float timingOffsetPx = 0.0f;       // the drawn bar's shift, within ±0.4 of a cell
    int stepIndex = 0;
    juce::Rectangle<float> hitBounds;  // what a click hits: equal to bounds
    juce::Colour colour;               // the bar's colour, drawn at alpha
    float alpha = 1.0f;
    bool isActive = false;             // inside the active steps: it plays
    bool isSelected = false;
    bool isUngrouped = true;           // no block covers it: drawn and hit as a step
    juce::Rectangle<float> barBounds;  // the bar as drawn, standing on the grid's baseline
};

/** Rebuilds the cache in place (its storage is kept) for one step per
    velocity. An active count of 0 or less makes every step active. */
void buildStepDisplayCache (juce::Rectangle<int> gridArea, int activeCount,
                            const std::vector<float>& velocities, const std::vector<float>& timings,
                            const std::set<int>& selectedSteps, const std::vector<GroupedBlock>& blocks,
                            std::vector<StepDisplayInfo>& cache);

/** The line step bars and block bars stand on: a tenth of the grid area above its bottom. */
float getStepBaseline (juce::Rectangle<int> gridArea);

/** The drawn height of a bar of this velocity: 6 pixels for a silent one,
    else 65 % of the grid area's height scaled by the velocity, at least 12. */
float getBarHeight (float velocity, juce::Rectangle<int> gridArea);

/** The timing mark on a step's bar: a dot that grows with the offset, up to 10 pixels. */
juce::Rectangle<float> getTimingMarkBounds (juce::Rectangle<float> barBounds, float timing);

/** Whether a step shows a timing mark (active and more than 1 % of a step off the grid). */
bool hasTimingMark (const StepDisplayInfo& step);

/** The rectangle the lasso tests a step with: a narrower cell, shifted by
    the step's timing, as tall as its velocity. Empty for a step outside the grid. */
juce::Rectangle<float> getLassoStepBounds (juce::Rectangle<int> gridArea, int totalSteps, int step,
                                           float velocity, float timing);

//==============================================================================
/** A grouped block's bar across its steps, as drawn and as hit by the mouse. */
juce::Rectangle<float> getGroupedBlockBarBounds (const GroupedBlock& block, juce::Rectangle<int> gridArea,
                                                 int totalSteps);
/** The part of that bar over the active steps: the part whose subdivisions
    play, as the loop's end cuts the block. Empty for a block that starts past
    the active steps. */
juce::Rectangle<float> getPlayingBlockBarBounds (const GroupedBlock& block, juce::Rectangle<int> gridArea,
                                                 int totalSteps, int activeSteps);

/** A grouped block as the grid draws it. */
struct GroupedBlockDisplayInfo
{
    int blockId = -1;
    int startStep = 0, endStep = 0;
    int subdivisions = 1;
    juce::Rectangle<float> bar;
    bool isSelected = false;  // active in the block panel, or one of its steps is selected
    juce::Rectangle<float> playingBar; // the part of bar that plays: drawn in the accent colour, the rest dimmed
};

/** The dots on a block's bar that mark its inner subdivision boundaries. */
std::vector<juce::Rectangle<float>> getSubdivisionDots (const GroupedBlockDisplayInfo& block);

//==============================================================================
/** One bar of the ruler: its line (lit when the play position is in the bar)
    and its three quarter ticks, which flare as the play position reaches them. */
struct RulerBarDisplay
{
    float x = 0.0f;
    bool lit = false;
    std::array<float, 3> tickX {};
    std::array<float, 3> tickGlow {}; // 0..1
};

/** The ruler above the grid: the play step's share of the active steps,
    spread over the whole width. */
struct RulerDisplay
{
    bool visible = false;             // the grid area has a size
    juce::Rectangle<int> strip;
    float playFraction = 0.0f;
    std::vector<RulerBarDisplay> bars;
    float closingX = 0.0f;
};

RulerDisplay getRulerDisplay (juce::Rectangle<int> gridArea, int numBars, bool isPlaying, int currentPlayStep,
                              int activeCount);

//==============================================================================
/** The step under a host position (in sixteenth notes) while the groove's
    first activeSteps steps loop, a step lasting 16 / stepsPerBar sixteenths
    as playback plays it. A position that is not a number counts as 0; −1 for
    no active steps. */
int getPlayStep (double positionInSixteenths, int activeSteps, int stepsPerBar);
