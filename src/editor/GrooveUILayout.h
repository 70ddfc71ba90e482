#pragma once

#include <JuceHeader.h>

/** The main panel's native size: it is always laid out at this size and
    shown scaled by the editor window. */
constexpr int grooveUINativeWidth = 1200;
constexpr int grooveUINativeHeight = 700;

/** What the bottom row holds beside the drop zone. */
enum class MicrotimingPanelState
{
    absent,      // no microtiming panel: the drop zone takes the whole row
    empty,       // a panel without a block: the drop zone gets 40 % of the row
    holdingBlock // a panel showing a block: it gets the wider share, the drop zone 22 %
};

/** Where the main panel puts its children. Every rectangle is in the panel's
    coordinates; none is narrower or lower than 0. */
struct GrooveUILayout
{
    // The header row, left to right
    juce::Rectangle<int> grooveTemplateSelector, velocityPatternSelector, groove2Selector, combinationSelector;
    juce::Rectangle<int> combineButton, clearButton, infectifyButton, scaleButton;
    // The header's right end
    juce::Rectangle<int> saveButton, midiExportButton;

    juce::Rectangle<int> swingKnob, velocityDepthKnob, magnetismKnob;
    // The external MIDI output, right of the knobs: caption and toggle, the
    // device selector, then channel and base note with their captions
    juce::Rectangle<int> midiOutputLabel, midiOutputToggle, midiDeviceSelector;
    juce::Rectangle<int> midiChannelLabel, midiChannelSlider, midiBaseNoteLabel, midiBaseNoteSlider;
    juce::Rectangle<int> activeStepsSlider;
    juce::Rectangle<int> grooveEditor;
    juce::Rectangle<int> fileDropZone, microtimingPanel;
};

/** The layout for a panel of the given size: a header row, the knob row with
    the MIDI output controls at its right end, the active-steps slider, the step grid and the bottom row of drop zone and
    microtiming panel, taken from the top in strips, each no larger than what
    is left. */
GrooveUILayout getGrooveUILayout (int width, int height, MicrotimingPanelState microtiming);
