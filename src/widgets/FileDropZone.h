#pragma once

#include <JuceHeader.h>

#include <array>
#include <functional>

/** What a dropped file is, by its extension in any letter case: a standard
    MIDI file (".mid", ".midi"), an audio file (".wav", ".aiff", ".flac") or
    something else. */
enum class DroppedFileKind
{
    midi,
    audio,
    other
};
DroppedFileKind getDroppedFileKind (const juce::String& path);

/** Whether a dragged path ends in an extension the drop zone takes: a MIDI or
    an audio file's. */
bool isAcceptedDropFileName (const juce::String& path);

/** Where the drop zone of the given size draws: its face, the outline and
    inner highlight shown while a drag hovers, the text area, and the three
    points of the chevron shown while idle. */
struct FileDropZoneLayout
{
    juce::Rectangle<float> face, hoverOutline, hoverFill, textArea;
    std::array<juce::Point<float>, 3> chevron;
};
FileDropZoneLayout getFileDropZoneLayout (int width, int height);

/** The strip that takes standard MIDI files and audio files dropped from
    outside to import their grooves. A drag is taken when at least one of its
    paths has an accepted extension; the zone lights up while such a drag
    hovers. On the drop, every path that names an existing file (absolute, not
    a folder) reaches onFileDropped, one call per file in the dropped order,
    also a file of another kind that came with an accepted one; the others are
    logged and skipped. What a file means is the owner's business: the zone
    never reads one. Message thread only. */
class FileDropZone : public juce::Component,
                     public juce::FileDragAndDropTarget,
                     public juce::SettableTooltipClient
{
public:
    FileDropZone();
    ~FileDropZone() override;

    /** Receives each dropped file that exists. */
    std::function<void (const juce::File&)> onFileDropped;

    /** While an accepted drag hovers over the zone. */
    bool isShowingDragOver() const noexcept { return isDragOver; }

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void setDragOver (bool shouldShow);

    bool isDragOver = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileDropZone)
};
