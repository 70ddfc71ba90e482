#pragma once

#include <JuceHeader.h>

/** Every file in a folder and all its sub-folders whose extension is one of
    extensions (a semicolon-separated list such as "mid;midi", matched without
    regard to case).

    Links are followed, but every real folder is walked only once, so a link
    that leads back up the tree, a link to itself or two links to one folder
    neither loop nor find a file twice. (JUCE's own recursive search compares a
    link's target with the paths it walked, which a link reached through
    another link never matches.) Each folder's entries are taken in name
    order, so the result does not depend on the order the file system lists
    them in. A folder that does not exist gives nothing. */
juce::Array<juce::File> findFilesInFolderTree (const juce::File& folder, const juce::String& extensions);
