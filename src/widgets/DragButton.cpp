/*
 * Implements the drag-out export button and the geometry it paints. A press asks the processor,
 * through the Services callbacks, for a temporary MIDI file; a drag past the threshold hands that
 * file to an enclosing drag container or to the operating system's file drag; the release
 * schedules its deletion. preCreatedFilePath carries the file from mouseDown through mouseDrag to
 * mouseUp, isDragging marks the drag between them, and warnedThisPress keeps the empty-groove
 * warning to one per press. The free layout and icon functions let the geometry be checked without
 * a component.
 */
#include "widgets/DragButton.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/ExistingFile.h"
#include "widgets/Theme.h"

#include <utility>

// Worked for the default 120 x 35: the face is 0,0,120,35, the margins leave x 10 to 110, the icon
// takes x 88 to 110, the text x 10 to 88, and the halo spans -3,-3 to 123,38.
DragButtonLayout getDragButtonLayout (int width, int height)
{
    DragButtonLayout layout;
    layout.face = { 0.0f, 0.0f, (float) width, (float) height };
    auto inner = layout.face.reduced (10.0f, 0.0f);
    layout.iconArea = inner.removeFromRight (std::min (22.0f, inner.getWidth()));
    layout.textArea = inner;
    layout.dragHalo = layout.face.expanded (3.0f);
    return layout;
}

ExportIconShape getExportIconShape (juce::Rectangle<float> iconArea)
{
    const auto inner = iconArea.reduced (2.0f);
    const auto centre = inner.getCentre();
    // Scaled by the inner height: for the icon area 88,0,22,35 the inner box is 90,2,18,31, the
    // centre 99,17.5 and s 18.6, so the head spans x 99 to about 108.3 and y about 11.9 to 23.1,
    // and the shaft runs from x 90 to about 102.7, ending inside the head.
    const float s = 0.6f * inner.getHeight();

    ExportIconShape shape;
    shape.shaft = { inner.getX(), centre.y, centre.x + 0.2f * s, centre.y };
    shape.headTop = { centre.x, centre.y - 0.3f * s };
    shape.headTip = { centre.x + 0.5f * s, centre.y };
    shape.headBottom = { centre.x, centre.y + 0.3f * s };
    return shape;
}

//==============================================================================
DragButton::Services DragButton::makeDefaultServices (TactwrightAudioProcessor* processor)
{
    Services defaults;
    // Captures the raw pointer; a null processor yields an empty path on every press.
    defaults.exportMidiFile = [processor]
    {
        return processor != nullptr ? processor->exportMidiToTempFile() : juce::String();
    };
    // JUCE runs the drag on its own; a copy only, so the drop target never
    // takes the file away from under the deletion.
    defaults.startFileDrag = [] (const juce::StringArray& files, juce::Component& source)
    {
        return juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, &source);
    };
    defaults.showWarning = [] (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK");
    };
    return defaults;
}

DragButton::DragButton (TactwrightAudioProcessor* p)
    : juce::Button ("MIDI_Export")
{
    printTrace ("DragButton constructor: Creating with processor reference\n");
    // The services are installed before any mouse event can use them; tests swap them afterwards
    // with setServices.
    services = makeDefaultServices (p);
    setButtonText ("MIDI_Export");
    setSize (120, 35);
    setMouseClickGrabsKeyboardFocus (false);
    printTrace ("DragButton constructor: Initialization complete\n");
}

DragButton::~DragButton()
{
    // A press whose release never came still owns its file.
    if (preCreatedFilePath.isNotEmpty())
        deleteTempFileLater (preCreatedFilePath);
}

//==============================================================================
void DragButton::mouseDown (const juce::MouseEvent& e)
{
    CrashGuardScope guard;
    juce::Button::mouseDown (e);

    if (! isEnabled())
    {
        juce::Logger::writeToLog ("DragButton: Button is disabled");
        return;
    }

    printTrace ("DragButton: Mouse down - pre-creating MIDI file for drag\n");
    // Reset on every press so the empty-groove warning may appear once again.
    warnedThisPress = false;

    // The file of an earlier press that saw no release is replaced: it goes the
    // way every other written file goes.
    if (preCreatedFilePath.isNotEmpty())
        deleteTempFileLater (std::exchange (preCreatedFilePath, {}));

    // A missing exportMidiFile counts as an empty path; either way the press then holds no file
    // and a later drag warns.
    const auto path = services.exportMidiFile ? services.exportMidiFile() : juce::String();
    if (! existingFileAt (path).has_value())
    {
        printTrace ("DragButton: Failed to pre-create MIDI file - no valid groove template\n");
        preCreatedFilePath.clear();
        return;
    }

    printTrace ("DragButton: MIDI file pre-created: %s\n", path.toRawUTF8());
    preCreatedFilePath = path;
}

void DragButton::mouseDrag (const juce::MouseEvent& e)
{
    CrashGuardScope guard;
    if (! isEnabled() || isDragging)
        return;
    // Distance is measured from the press, so with the threshold of 5 a drag starts on the first
    // event 6 or more pixels away.
    if (e.getDistanceFromDragStart() <= dragThresholdPixels)
        return;

    if (preCreatedFilePath.isEmpty())
    {
        // Every later drag event of the press lands here too: one box is enough.
        if (warnedThisPress)
            return;
        warnedThisPress = true;
        printTrace ("DragButton: No pre-created MIDI file available for drag\n");
        if (services.showWarning)
            services.showWarning ("Export Failed", "No groove available to export. Please load or create a groove first.");
        return;
    }

    // The path is cleared without a deletion being scheduled; later drag events of this press then
    // take the empty-path branch above and warn once.
    if (! existingFileAt (preCreatedFilePath).has_value())
    {
        printTrace ("DragButton: Pre-created MIDI file no longer exists\n");
        preCreatedFilePath.clear();
        return;
    }

    printTrace ("DragButton: Starting drag operation with pre-created file...\n");
    // Set before the drag starts so the pressed look and halo show, and so further drag events of
    // this press return at once.
    isDragging = true;
    repaint();
    startExternalDrag (preCreatedFilePath);
}

void DragButton::mouseUp (const juce::MouseEvent& e)
{
    CrashGuardScope guard;
    juce::Button::mouseUp (e);

    // std::exchange empties the path here, so neither the destructor nor the next press schedules
    // the same file a second time.
    if (preCreatedFilePath.isNotEmpty())
    {
        printTrace (isDragging ? "DragButton: Drag operation ended\n"
                               : "DragButton: Click without drag - cleaning up pre-created file\n");
        deleteTempFileLater (std::exchange (preCreatedFilePath, {}));
    }

    // isDragging lasts until this release even when the drag could not be started.
    if (isDragging)
    {
        isDragging = false;
        repaint();
    }
}

//==============================================================================
void DragButton::startExternalDrag (const juce::String& path)
{
    const auto file = existingFileAt (path);
    if (! file.has_value())
    {
        printTrace ("DragButton: Cannot start drag - file doesn't exist\n");
        return;
    }
    printTrace ("DragButton: Creating drag container for MIDI file\n");

    // An enclosing container (none in the plug-in window) drags inside the application.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
    {
        // Wrapped in a var, which holds the object by reference count; the description names the
        // file by type, filePath and fileName.
        auto* description = new juce::DynamicObject();
        description->setProperty ("type", "midiFile");
        description->setProperty ("filePath", path);
        description->setProperty ("fileName", file->getFileName());
        container->startDragging (juce::var (description), this, createDragImage(), true);
        printTrace ("DragButton: Drag started using parent container\n");
        return;
    }

    printTrace ("DragButton: Using self as drag container\n");
    // A missing startFileDrag counts as a drag that did not start; nothing else changes, and the
    // file still goes at release.
    const bool started = services.startFileDrag && services.startFileDrag (juce::StringArray (path), *this);
    if (started)
        printTrace ("DragButton: External drag initiated with MIDI file\n");
    else
        printTrace ("ERROR: DragButton: External drag could not be started\n");
}

void DragButton::deleteTempFileLater (const juce::String& path) const
{
    // The lambda holds a copy of the path and not this, and the delay is read now, so the deletion
    // runs even after the button is destroyed.
    juce::Timer::callAfterDelay (services.tempFileLifetimeMs, [path] { deleteTempFile (path); });
}

void DragButton::deleteTempFile (const juce::String& path)
{
    // Only a path existingFileAt yields a file for is deleted; otherwise nothing happens.
    if (const auto file = existingFileAt (path))
    {
        file->deleteFile();
        printTrace ("DragButton: Cleaned up temp file: %s\n", path.toRawUTF8());
    }
}

//==============================================================================
void DragButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto layout = getDragButtonLayout (getWidth(), getHeight());
    const bool enabled = isEnabled();
    const auto cyan = ThemeColours::electricCyan;

    auto fill = ThemeColours::surface.withAlpha ((juce::uint8) 20);
    auto outline = ThemeColours::textSecondary.withAlpha ((juce::uint8) 38);
    // Pressed or dragging outranks hover; a disabled button keeps the faint default fill (alpha 20
    // of 255) and outline.
    if (enabled && (shouldDrawButtonAsDown || isDragging))
    {
        fill = cyan.withAlpha ((juce::uint8) 102);
        outline = cyan.withAlpha ((juce::uint8) 204);
    }
    else if (enabled && shouldDrawButtonAsHighlighted)
    {
        fill = cyan.withAlpha ((juce::uint8) 38);
        outline = cyan.withAlpha ((juce::uint8) 102);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (layout.face, 6.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (layout.face, 6.0f, 0.5f);

    const auto textColour = enabled ? ThemeColours::textPrimary.withAlpha ((juce::uint8) 242)
                                    : ThemeColours::textSecondary.withAlpha ((juce::uint8) 102);
    g.setColour (textColour);
    g.setFont (getThemeFontAlt (10.0f));
    g.drawText ("Export MIDI", layout.textArea, juce::Justification::centredLeft, true);
    // The icon takes the text colour, so it dims along with the text when disabled.
    drawExportIcon (g, layout.iconArea, textColour);

    if (isDragging)
    {
        // Mostly outside the button: only slivers at the corners show.
        g.setColour (cyan.withAlpha ((juce::uint8) 102));
        g.drawRoundedRectangle (layout.dragHalo, 8.0f, 2.0f);
    }

    // Drawn last so the half-transparent background veil dims face, text and icon alike.
    if (! enabled)
    {
        g.setColour (ThemeColours::background.withAlpha ((juce::uint8) 128));
        g.fillRoundedRectangle (layout.face, 6.0f);
    }
}

void DragButton::drawExportIcon (juce::Graphics& g, juce::Rectangle<float> iconArea, juce::Colour colour)
{
    const auto shape = getExportIconShape (iconArea);
    g.setColour (colour);
    g.drawLine (shape.shaft, 2.0f);

    juce::Path head;
    head.addTriangle (shape.headTop, shape.headTip, shape.headBottom);
    g.fillPath (head);
}

juce::ScaledImage DragButton::createDragImage()
{
    juce::Image image (juce::Image::ARGB, 120, 40, true);
    juce::Graphics g (image);
    const juce::Rectangle<float> area (0.0f, 0.0f, 120.0f, 40.0f);

    g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 153));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 230));
    g.drawRoundedRectangle (area, 6.0f, 0.5f);

    g.setColour (ThemeColours::textPrimary.withAlpha ((juce::uint8) 242));
    g.setFont (getThemeFontAlt (10.0f));
    g.drawText ("MIDI Groove", area, juce::Justification::centred, true);

    // A note: stem and head.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 204));
    // The note sits at x 93 to 100, to the right of the centred text.
    g.fillRect (95.0f, 16.0f, 3.0f, 8.0f);
    g.fillEllipse (93.0f, 22.0f, 7.0f, 5.0f);
    return juce::ScaledImage (image, 1.0);
}
