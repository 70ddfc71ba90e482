#pragma once

#include <JuceHeader.h>

#include <optional>

/** The regular file that a path from outside names, or nothing: for an empty
    path, one that is not absolute (a "~" path included, which would resolve
    against the home folder), a folder and a missing file. */
std::optional<juce::File> existingFileAt (const juce::String& path);
