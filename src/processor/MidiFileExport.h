#pragma once

#include <JuceHeader.h>

#include <memory>

class GrooveTemplate;

/** The groove as a standard MIDI file for dragging out of the window: format 1,
    one track, 32767 ticks per quarter note, a tempo and a 4/4 time-signature
    meta event at tick 0, then the groove's notes over the bars that hold its
    active steps (1 to 4).

    Exported files are created in a folder of the temporary folder that only
    the user can enter, each under a name no other file has, so that an export
    never writes through a link or over a file someone else placed there. The
    caller owns the file and deletes it when done. Message thread only. */
namespace MidiFileExport
{
    /** Exported files are named prefix + a number from 0 to 9999 + extension. */
    inline constexpr const char* fileNamePrefix = "Swingloom_Export_";
    inline constexpr const char* fileExtension = ".mid";
    constexpr int fileNumbers = 10000;

    /** The bars that hold the active steps on a grid of stepsPerBar: 1 to 4. */
    int barsToExport (int activeSteps, int stepsPerBar);

    /** The tempo meta event's value: microseconds per quarter note at the tempo
        (120 BPM for a tempo that is not a positive number), kept within the
        event's 24 bits. */
    int microsecondsPerQuarterNote (double bpm);

    /** The MIDI file of the groove at the tempo, laid out on the grid of the
        groove's timing division. Null, after a trace line, when there is no
        groove or it has no steps or step arrays shorter than its steps. */
    std::unique_ptr<juce::MidiFile> createMidiFile (const GrooveTemplate* groove, double bpm);

    /** The user's own folder for exported files: "Swingloom-<user id>" in the
        system temporary folder. */
    juce::File getExportFolder();

    /** Writes the file into the export folder under a free name and returns
        its full path. The folder is created (mode 0700) when missing and
        refused when it is a link or belongs to another user; the file is
        created anew (never opened through a link or over an existing file),
        starting from a number drawn from random and counting on while a name
        is taken. Returns an empty string, after a trace line, when the folder
        or file cannot be created or the file cannot be written whole; a file
        left half-written is deleted. */
    juce::String writeToTempFile (const juce::MidiFile& midiFile,
                                  juce::Random& random = juce::Random::getSystemRandom());
}
