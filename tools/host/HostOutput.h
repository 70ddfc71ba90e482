#pragma once

#include <JuceHeader.h>

/** Where the host's words go. The host's own facts go to standard output, one
    per line; the plug-in's trace (everything else the process writes to its
    standard output and standard error, the loaded plug-in's printf and JUCE
    logger lines included) may be sent to a file instead, so that the facts
    stand on their own. */

/** Prints one fact and flushes it. */
void say (const juce::String& line);

/** Prints one fact and also writes it into the trace where the trace goes to a
    file of its own, so that a reader of the trace sees where it happened
    (what the plug-in traced before and after it). */
void sayInBoth (const juce::String& line);

/** From here on, whatever the process writes to its standard output and
    standard error goes to the file (created or emptied), while say() keeps
    writing to the standard output the process started with. Returns false,
    changing nothing, when the file cannot be opened. */
bool sendTraceTo (const juce::File& file);
