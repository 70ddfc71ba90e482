/*
 * Maps a key press to the undo-history action it stands for, testing undo, Shift redo and Y redo
 * in turn, and returns none when no combination matches exactly.
 */
#include "editor/HistoryKeys.h"

HistoryKey getHistoryKey (const juce::KeyPress& key)
{
    const juce::ModifierKeys command (juce::ModifierKeys::commandModifier);
    const juce::ModifierKeys commandShift (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);

    // KeyPress compares the modifiers' flags exactly and letters in either case.
    if (key == juce::KeyPress ('z', command, 0))
        return HistoryKey::undo;
    if (key == juce::KeyPress ('z', commandShift, 0))
        return HistoryKey::redoShiftZ;
    if (key == juce::KeyPress ('y', command, 0))
        return HistoryKey::redoY;
    return HistoryKey::none;
}
