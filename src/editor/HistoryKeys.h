#pragma once

#include <JuceHeader.h>

/** The keys of the undo history, compared exactly: the key code with the
    command modifier (Ctrl here) and no other modifier than the one listed.
    Ctrl+Alt+Z or a plain Z is none of them. */
enum class HistoryKey
{
    none,
    undo,          // Ctrl+Z
    redoShiftZ,    // Ctrl+Shift+Z
    redoY          // Ctrl+Y
};

HistoryKey getHistoryKey (const juce::KeyPress& key);
