#pragma once

#include <JuceHeader.h>

#include "model/GroupedBlock.h"

#include <functional>
#include <memory>
#include <vector>

/** The most subdivisions the panel offers for a block: 256 / stepsPerBar per
    step (at least 1), within 4..GroupedBlock::maxSubdivisions, the most the
    engine stores and plays. */
int getMicrotimingDivisionsCap (int blockStepCount, int stepsPerBar);

/** Where the panel's parts go in a panel of the given size: the subdivision
    bars on the left, the six controls in the right part (at most 260 wide). */
struct GroupedBlockMicrotimingLayout
{
    juce::Rectangle<int> subdivisionArea;
    juce::Rectangle<int> controlArea;
    juce::Rectangle<int> fadeSlider, envelopeSelector, gateSlider;
    juce::Rectangle<int> divisionsSlider, tensionSlider, rotationSlider;
};
GroupedBlockMicrotimingLayout getGroupedBlockMicrotimingLayout (juce::Rectangle<int> bounds);

/** One filled piece of a subdivision's bar. A bar whose note runs past the
    end of the block wraps round to its start in a second, fainter piece. */
struct MicrotimingBarPiece
{
    int subdivision = 0;       // index in ascending position order
    juce::Rectangle<float> area;
    juce::uint8 alpha = 255;   // later subdivisions are brighter
};

/** The bars of a block's subdivisions in the area, no more than the engine
    plays (GroupedBlock::maxSubdivisions): the engine's positions when it gave
    at least one per subdivision, else evenly spaced ones; each as wide as the
    gate's share of the distance to the next subdivision. */
std::vector<MicrotimingBarPiece> getMicrotimingBars (juce::Rectangle<int> area, const std::vector<float>& positions,
                                                     int subdivisions, float gate);

/** The editor for the microtiming of one grouped block, at the bottom of the
    main panel: the block's subdivisions drawn at their positions, and
    controls for gate, fade, divisions, tension, rotation and the envelope
    curve. Every change is reported at once (while a control is dragged, on
    every step of the drag) through onAllParametersChanged, or through
    onParametersChanged when the owner did not set the first. The panel keeps
    a copy of the block's values and never reads the model. Message thread only. */
class GroupedBlockMicrotimingPanel : public juce::Component
{
public:
    GroupedBlockMicrotimingPanel();
    ~GroupedBlockMicrotimingPanel() override;

    std::function<void (int blockId, int divisions, float tension, float rotation)> onParametersChanged;
    std::function<void (int blockId, int divisions, float tension, float rotation, float gate, float fade,
                        int envelopeType)>
        onAllParametersChanged;
    /** A block was loaded (true) or the panel was cleared (false); the owner
        re-lays itself out so that the panel gets the room its state needs. */
    std::function<void (bool hasBlock)> onActiveBlockStateChanged;
    /** A control's drag began and ended: the changes reported in between are
        one gesture of the user's (one step of the undo history). */
    std::function<void()> onGestureStarted;
    std::function<void()> onGestureEnded;

    /** Loads a block and reports its values back at once. A subdivision
        count above the panel's cap is kept; only the slider stops at the cap. */
    void setBlock (const GroupedBlock& block);
    /** Shows no block; the values and sliders keep their last settings. */
    void clearBlock();
    /** The subdivision positions the engine computed for the block, 0..1. */
    void updateMicrotimingData (const std::vector<float>& positions);

    bool hasActiveBlock() const noexcept { return activeBlockId > 0; }
    int getActiveBlockId() const noexcept { return activeBlockId; }
    int getSubdivisions() const noexcept { return subdivisions; }
    float getTension() const noexcept { return tension; }
    float getRotation() const noexcept { return rotation; }
    float getGate() const noexcept { return gate; }
    float getFade() const noexcept { return fade; }
    int getEnvelopeType() const noexcept { return envelopeType; }
    int getMaxDivisions() const noexcept { return maxDivisions; }
    const std::vector<float>& getSubdivisionPositions() const noexcept { return subdivisionPositions; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void createControls();
    void envelopeChanged();
    /** Reports the block's values through one of the two value callbacks. */
    void notifyBlockChanged();
    /** Shows and places the controls with a block, hides them without. */
    void layoutControls();
    void drawSubdivisions (juce::Graphics&) const;
    void drawControlCaptions (juce::Graphics&) const;

    int subdivisions = 1;
    float tension = 0.0f;
    float rotation = 0.0f;
    float gate = 100.0f;
    float fade = 0.0f;
    int envelopeType = 0;
    std::vector<float> subdivisionPositions { 0.0f };
    int activeBlockId = -1;
    juce::Colour blockColour;
    int maxDivisions = 256;
    int blockStepCount = 1;
    int stepsPerBar = 16;

    std::unique_ptr<juce::Slider> gateSlider, fadeSlider, divisionsSlider, tensionSlider, rotationSlider;
    std::unique_ptr<juce::ComboBox> envelopeSelector;

    GroupedBlockMicrotimingLayout layout;
    bool isDragging = false; // a press on the control area's empty space is being dragged

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GroupedBlockMicrotimingPanel)
};
