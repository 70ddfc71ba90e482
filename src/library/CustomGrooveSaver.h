#pragma once

#include <JuceHeader.h>

#include <functional>

class GrooveTemplate;
class TemplateLibrary;

/** Saving the groove being edited under a name and a category: a copy goes
    into the template library at once, under "category - name"
    (GroovePresetFormat::libraryKey), and a ".groove" file into the preset
    store, where the next start-up finds it under the same key. Saving a name
    again in the same category replaces both.

    The file lies in "User/<category>" below the presets root ("User" itself
    for an empty category), or in "Factory/Hybrid" for the categories
    "Factory Presets", "Factory" and "Hybrid" in any case. Folder and file
    names are the category and name with the characters that file systems
    refuse or read as separators made underscores; the file keeps the texts
    as given in its "name" and "category" attributes. An empty name is saved
    as "Untitled". Message thread only. */
namespace CustomGrooveSaver
{
    /** Writes the groove as a user preset file, creating its folders; a file
        of the same name is replaced whole. Logs every step and returns the
        failure, with a text for the user, when the category cannot name a
        folder (it is made only of dots, like "." and ".."), the file would not lie
        inside the presets folder, or a folder or the file cannot be made.
        Never throws. */
    juce::Result saveGrooveToDisk (const juce::String& name, const juce::String& category, const GrooveTemplate& groove);

    /** Stores a copy of the groove in the library under its key (replacing one
        of that key), writes the preset file, then calls notifyLibraryChanged.
        A file that could not be written is reported by a std::runtime_error
        with the failure's text, after the library copy and the notification;
        any other exception passes on as a std::exception (one that is not is
        replaced by a std::runtime_error). */
    void saveCustomGroove (TemplateLibrary& library, const juce::String& name, const juce::String& category,
                           const GrooveTemplate& groove, const std::function<void()>& notifyLibraryChanged);
}
