#include "widgets/ExistingFile.h"

std::optional<juce::File> existingFileAt (const juce::String& path)
{
    // juce::File would quietly resolve a relative path against the working folder.
    if (! juce::File::isAbsolutePath (path) || path.startsWithChar ('~'))
        return std::nullopt;

    const juce::File file (path);
    if (! file.existsAsFile())
        return std::nullopt;
    return file;
}
