#pragma once

#include <JuceHeader.h>

#include <map>

class GrooveTemplate;

/** One preset file found in the preset folders. */
struct PresetInfo
{
    juce::String name;        // the root's "name", else the file name without extension
    juce::String category;    // the root's "category", else the folder holding the file
    juce::String author;      // the root's "author"; "Unknown" when it has none, empty for a foreign file
    juce::String description; // the root's "description", else empty
    juce::int64 created = 0;  // file creation time, milliseconds since 1970; 0 when unreadable
    juce::int64 modified = 0; // file modification time, likewise
    bool isFactory = false;   // found under the "Factory" folder
    juce::File file;
};

/** The preset store: ".groove" files in a folder tree under the user's
    application-data folder ("<app data>/Swingloom/Presets" with the folders
    "Factory", "User" and "Imported").

    Constructing a manager does all its work: it creates the folders, installs
    the factory presets when they are not yet installed (converting the
    embedded reference MIDI files), and scans the three folders, giving every
    preset file a unique key: its name, or for a groove the user saved the key
    the save gave it in the library ("category - name"). loadPreset then reads
    a preset into a template.
    The template library builds one while it starts up and drops it after
    loading every preset. Runs on the message thread; not thread-safe. */
class PresetManager
{
public:
    /** The folders below the presets root. */
    static constexpr const char* factoryFolderName = "Factory";
    static constexpr const char* userFolderName = "User";
    static constexpr const char* importedFolderName = "Imported";

    /** Creates the folders, installs the factory presets if needed and scans
        the store. Problems are logged and passed over. */
    PresetManager();

    /** "<application-data folder>/Swingloom/Presets", computed on every call. */
    static juce::File getPresetsRoot();

    /** Creates "Factory", "User" and "Imported" under the root, with any
        missing parents. */
    static void createDirectoryStructure();

    /** Rebuilds the store from the "Factory", "User" and "Imported" folders. */
    void scanPresetDirectories();

    /** Every preset key, in case-sensitive order. */
    juce::StringArray getPresetNames() const;

    /** The entry of a key, or null. Valid until the next scan. */
    const PresetInfo* getPresetInfo (const juce::String& key) const;

    /** Reads the preset of a key into the target. Returns false, leaving the
        target as it was, when the key is unknown, its file is missing, or the
        file is not a preset document. */
    bool loadPreset (const juce::String& key, GrooveTemplate& target) const;

    /** Writes a template as a factory preset file, creating the file's folder
        first; returns true when the file was written. */
    static bool savePresetFile (const GrooveTemplate& groove, const juce::File& file);

    //==============================================================================
    // Factory installation

    /** Removes what earlier versions left behind and, unless the install
        marker is present, converts the embedded MIDI files into presets and
        writes the marker (also after a failed conversion, so a failure is not
        retried at every start). */
    static void installFactoryPresets();

    /** Deletes the deprecated category folders inside "Factory" and the
        markers of earlier installations. */
    static void removeDeprecatedPresets();

    /** Converts every embedded reference MIDI file into a factory preset in
        the folder of its machine family. */
    static void installMidiFactoryPresets();

private:
    std::map<juce::String, PresetInfo> presets;

    void scanDirectory (const juce::File& folder, bool isFactory);
    void addPreset (const juce::File& file, const juce::File& scannedFolder, bool isFactory);
    juce::String makeUniqueKey (const juce::String& name, const juce::String& category) const;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
