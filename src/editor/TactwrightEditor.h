#pragma once

#include <JuceHeader.h>

#include "editor/GrooveUI.h"
#include "editor/ScopedRegistrations.h"
#include "processor/StepGridDragState.h"

#include <memory>

class TactwrightAudioProcessor;

/** The window's size limits: 600 x 350 to 1200 x 700 at the panel's aspect ratio. */
constexpr int editorMinimumWidth = 600;
constexpr int editorMinimumHeight = 350;

/** How much the main panel is scaled in a window of this size: the largest
    window scale (100, 75 or 50 %) whose size fits inside it, so that the whole
    panel shows at any size a host gives the window; 50 % in a window smaller
    than 600 x 350, which the size limits keep a host from. What is drawn is
    the scale stored and named. */
float getMainPanelScale (int windowWidth, int windowHeight) noexcept;

/** The window's size at a window scale: 1200 x 700 times the scale, truncated. */
juce::Rectangle<int> getEditorSizeForScale (float scale) noexcept;

/** The window's size limits (600 x 350 to 1200 x 700 at the panel's aspect
    ratio), which also hold a size between the window scales' sizes, such as a
    drag of the window's corner gives, to the size of the nearest scale: such a
    resize moves in steps of 600 x 350, 900 x 525 and 1200 x 700. A host that
    resizes its own frame checks only the limits and the aspect ratio (JUCE's
    VST3 wrapper never asks this class), so the window may also take a size
    between the steps; getMainPanelScale keeps the panel whole there. */
class WindowScaleConstrainer final : public juce::ComponentBoundsConstrainer
{
public:
    WindowScaleConstrainer();

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;
};

/** The plug-in's editor window: the component the host embeds when it opens
    the plug-in's window. It owns the main panel (GrooveUI), which it keeps
    laid out at its native 1200 x 700 and shows scaled by a transform, so that
    resizing the window (down to 50 %) never lays a control out anew.

    It answers the main panel's ten request callbacks by calling the processor
    (connectUICallbacks), stores the scale it draws the panel at after a resize
    as the window scale, brings the panel up to date on the processor's
    TemplateChanged messages and change broadcasts (a library change refills
    the panel's template lists), shows the stored template,
    Groove B, combination method and window scale when it opens, and handles
    the undo keys when it holds the focus itself. It tells the processor
    whether its step grid is in the middle of a drag (StepGridDragState).

    Built by TactwrightAudioProcessor::createEditor on the message thread; its
    constructor may throw, and then leaves no registration behind. Message
    thread only. */
class TactwrightEditor : public juce::AudioProcessorEditor,
                         public juce::MessageListener,
                         public juce::ChangeListener,
                         public StepGridDragState
{
public:
    explicit TactwrightEditor (TactwrightAudioProcessor& processor);
    ~TactwrightEditor() override;

    /** Fills the main panel's request callbacks with calls of the processor. */
    void connectUICallbacks();
    /** A construction step that only traces: the panel has the processor already. */
    void injectDependencies();
    /** Resizes the window to the scale (0.5 gives the minimum size); the panel's
        transform follows in resized(). */
    void applyPluginScale (float scale);

    void paint (juce::Graphics&) override;
    void resized() override;
    /** Undo and redo when the window itself holds the focus, unless the preset
        browser is open; other keys travel on. */
    bool keyPressed (const juce::KeyPress&) override;

    /** The processor hands TemplateChanged here, at once, on the message thread. */
    void handleMessage (const juce::Message&) override;
    /** Any change of the processor: the step grid re-reads the live groove. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // StepGridDragState
    bool hasMainPanel() const override { return grooveUI != nullptr; }
    bool isDragging() const override;

    GrooveUI* getMainPanel() const noexcept { return grooveUI.get(); }
    const juce::ComponentBoundsConstrainer& getSizeLimits() const noexcept { return constrainer; }

private:
    void refreshDisplayFromProcessor();

    std::unique_ptr<GrooveUI> grooveUI;
    TactwrightAudioProcessor& processorRef;
    WindowScaleConstrainer constrainer;
    // Off while the constructor sizes the window, so that opening it never
    // overwrites the stored scale.
    bool storesScaleOnResize = false;
    // Ends with the window, also when the constructor throws after registering.
    ScopedChangeListener processorChanges;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TactwrightEditor)
};
