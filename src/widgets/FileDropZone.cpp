/*
 * Sorts dragged paths by extension, works out where the drop zone draws at a given size, and
 * passes files dropped from outside to onFileDropped. isInterestedInFileDrag takes a drag when any
 * of its paths has a MIDI or audio extension. Drag enter and exit switch isDragOver and repaint.
 * paint then draws either the idle look (dim face, hint text, chevron) or the hover look (outline,
 * tinted fill, prompt text). On the drop, every path goes through existingFileAt, so only absolute
 * paths to existing regular files reach the callback, whatever their extension.
 */
#include "widgets/FileDropZone.h"

#include "widgets/ExistingFile.h"
#include "widgets/Theme.h"

DroppedFileKind getDroppedFileKind (const juce::String& path)
{
    // The test looks at the end of the path only and ignores letter case: "Song.MID" is midi,
    // while "take.mid.txt" is other.
    for (const auto* extension : { ".mid", ".midi" })
        if (path.endsWithIgnoreCase (extension))
            return DroppedFileKind::midi;
    for (const auto* extension : { ".wav", ".aiff", ".flac" })
        if (path.endsWithIgnoreCase (extension))
            return DroppedFileKind::audio;
    return DroppedFileKind::other;
}

bool isAcceptedDropFileName (const juce::String& path)
{
    return getDroppedFileKind (path) != DroppedFileKind::other;
}

FileDropZoneLayout getFileDropZoneLayout (int width, int height)
{
    FileDropZoneLayout layout;
    const auto w = (float) width;
    const auto h = (float) height;
    // A negative width or height gives a zero-sized face, and the insets below are taken from that
    // face.
    layout.face = { 0.0f, 0.0f, std::max (w, 0.0f), std::max (h, 0.0f) };
    layout.hoverOutline = layout.face.reduced (1.0f);
    layout.hoverFill = layout.face.reduced (2.0f);
    layout.textArea = layout.face.reduced (10.0f);

    // Example for 200x40: the area is inset by 80 across and 12 down, giving x 80..120 and y
    // 12..28. The length is min(16, 15) = 15, so the points are (95,12), (100,27) and (105,12): a
    // downward V that is 10 wide.
    const auto area = layout.face.reduced (0.4f * w, 0.3f * h);
    const float cx = area.getCentreX();
    const float top = area.getY();
    const float length = std::min (area.getHeight(), 15.0f);
    layout.chevron = { juce::Point<float> (cx - 5.0f, top), { cx, top + length }, { cx + 5.0f, top } };
    return layout;
}

//==============================================================================
FileDropZone::FileDropZone() = default;
FileDropZone::~FileDropZone() = default;

bool FileDropZone::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (isAcceptedDropFileName (path))
            return true;
    return false;
}

void FileDropZone::setDragOver (bool shouldShow)
{
    isDragOver = shouldShow;
    repaint();
}

void FileDropZone::fileDragEnter (const juce::StringArray&, int, int) { setDragOver (true); }
// A move needs no redraw, because the highlight does not follow the pointer.
void FileDropZone::fileDragMove (const juce::StringArray&, int, int) {}
void FileDropZone::fileDragExit (const juce::StringArray&) { setDragOver (false); }

void FileDropZone::filesDropped (const juce::StringArray& files, int, int)
{
    // The highlight is cleared first, so it goes away even when no dropped path turns out valid.
    setDragOver (false);

    for (const auto& path : files)
    {
        // The drag filter only checked names, so each path is checked again here; a file of
        // another kind that came with an accepted one still passes.
        const auto file = existingFileAt (path);
        if (! file.has_value())
        {
            juce::Logger::writeToLog ("FileDropZone: Invalid file dropped: " + path);
            continue;
        }
        // When no callback is set, the file is still logged as dropped.
        if (onFileDropped)
            onFileDropped (*file);
        juce::Logger::writeToLog ("FileDropZone: File dropped: " + file->getFullPathName());
    }
}

//==============================================================================
void FileDropZone::paint (juce::Graphics& g)
{
    const auto layout = getFileDropZoneLayout (getWidth(), getHeight());
    const auto cyan = ThemeColours::electricCyan;

    // The alpha values are out of 255: 26 gives roughly 10% of the surface colour while hovering,
    // and 5 gives about 2% of the background.
    g.setColour (isDragOver ? ThemeColours::surface.withAlpha ((juce::uint8) 26)
                            : ThemeColours::background.withAlpha ((juce::uint8) 5));
    g.fillRoundedRectangle (layout.face, 4.0f);

    if (isDragOver)
    {
        g.setColour (cyan.withAlpha ((juce::uint8) 51));
        g.drawRoundedRectangle (layout.hoverOutline, 4.0f, 1.0f);
        g.setColour (cyan.withAlpha ((juce::uint8) 26));
        g.fillRoundedRectangle (layout.hoverFill, 3.0f);
    }

    g.setColour (isDragOver ? cyan.withAlpha ((juce::uint8) 230) : ThemeColours::textSecondary.withAlpha ((juce::uint8) 76));
    g.setFont (getThemeFont (isDragOver ? 11.0f : 10.0f));
    g.drawText (isDragOver ? "Release to import" : "Drop MIDI/Audio", layout.textArea, juce::Justification::centred, true);

    // The chevron appears only in the idle state; its three points come from the layout, so it
    // scales with the zone.
    if (! isDragOver)
    {
        juce::Path chevron;
        chevron.startNewSubPath (layout.chevron[0]);
        chevron.lineTo (layout.chevron[1]);
        chevron.lineTo (layout.chevron[2]);
        g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 51));
        g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

// Nothing to position here: paint recomputes the layout from the current size on every call.
void FileDropZone::resized() {}
