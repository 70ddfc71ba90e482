#pragma once

#include <JuceHeader.h>

#include <functional>

class TactwrightAudioProcessor;

/** Where the drag-out button of the given size draws: its face, the text
    area and the icon area (the right-most 22 pixels inside a 10-pixel margin
    on either side), and the halo drawn round it during a drag. */
struct DragButtonLayout
{
    juce::Rectangle<float> face, textArea, iconArea, dragHalo;
};
DragButtonLayout getDragButtonLayout (int width, int height);

/** The export icon inside an icon area: a shaft from the area's left and a
    triangular head pointing right. */
struct ExportIconShape
{
    juce::Line<float> shaft;
    juce::Point<float> headTop, headTip, headBottom;
};
ExportIconShape getExportIconShape (juce::Rectangle<float> iconArea);

/** The "Export MIDI" button: drags the current groove out of the window as a
    standard MIDI file.

    Every press has the processor write the groove to a new temporary MIDI
    file. Dragging more than 5 pixels away hands that file to the operating
    system's file drag (the user drops it on a host track or a folder); with no
    file to hand over, a warning box says so, once per press. Every file the
    button wrote is deleted 10 seconds after the release that ends its press,
    after a press that saw no release, or after the button is deleted -
    whichever comes first - so the drop target has time to copy it. The
    deletion holds only the path, never the button.

    The click notification that Button sends on release means nothing here.
    Message thread only. */
class DragButton : public juce::Button,
                   public juce::DragAndDropContainer
{
public:
    /** What the button asks of the world outside. Tests replace them, so that
        they need neither a real drag, a message box nor a ten-second wait. */
    struct Services
    {
        /** Writes the groove to a temporary MIDI file; its full path, or empty. */
        std::function<juce::String()> exportMidiFile;
        /** Starts the operating system's drag of the files from the source
            component; whether it started. */
        std::function<bool (const juce::StringArray& files, juce::Component& source)> startFileDrag;
        /** Shows a warning box with one "OK" button, without waiting for it. */
        std::function<void (const juce::String& title, const juce::String& message)> showWarning;
        /** How long a written file is kept after its press ends. */
        int tempFileLifetimeMs = 10000;
    };

    /** The processor's exportMidiToTempFile(), JUCE's external file drag
        (copy only), JUCE's asynchronous warning box and ten seconds. */
    static Services makeDefaultServices (TactwrightAudioProcessor* processor);

    /** The processor is not owned and must outlive the button. */
    explicit DragButton (TactwrightAudioProcessor* processor);
    ~DragButton() override;

    void setServices (Services newServices) { services = std::move (newServices); }
    const Services& getServices() const noexcept { return services; }

    /** From the drag's start to the release that ends it. */
    bool isDragInProgress() const noexcept { return isDragging; }
    /** The file written by the press in progress; empty when there is none. */
    const juce::String& getPreparedFilePath() const noexcept { return preCreatedFilePath; }

    /** The picture an in-application drag carries: 120 x 40 at scale 1. */
    static juce::ScaledImage createDragImage();
    static void drawExportIcon (juce::Graphics&, juce::Rectangle<float> iconArea, juce::Colour colour);

    /** Farther than this from the press, a drag starts. */
    static constexpr int dragThresholdPixels = 5;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void startExternalDrag (const juce::String& path);
    /** Deletes the file once the services' lifetime has passed, whether or not the button still exists. */
    void deleteTempFileLater (const juce::String& path) const;
    static void deleteTempFile (const juce::String& path);

    Services services;
    bool isDragging = false;
    bool warnedThisPress = false;
    juce::String preCreatedFilePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragButton)
};
