/*
 * Indexes the preset files found under the application-data Presets folder and loads them into
 * grooves by key. The constructor creates the folders and installs the factory presets, then
 * scans. A scan clears the map and walks the factory, user and imported folders in that order.
 * addPreset takes each file's metadata from its parsed document and stores it under a key from
 * makeUniqueKey, so a key can depend on which file was scanned first. loadPreset looks the key up,
 * parses the file again, and fills the target template.
 */
#include "library/PresetManager.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "library/FolderWalk.h"
#include "library/GroovePresetFormat.h"
#include "model/GrooveTemplate.h"

namespace
{
    /** The extensions a preset file may have, matched without regard to case. */
    constexpr const char* presetExtensions = "groove;swloom;xml";
}

//==============================================================================
PresetManager::PresetManager()
{
    CrashGuardScope guard;
    printTrace ("=== INITIALIZING PROFESSIONAL PRESET SYSTEM ===\n");
    // The folders are created first so that the later steps can use them; the scan runs last so
    // that the index lists the files on disk after the earlier steps.
    createDirectoryStructure();
    installFactoryPresets();
    scanPresetDirectories();
    printTrace ("Preset system initialized: %zu presets available\n", presets.size());
}

juce::File PresetManager::getPresetsRoot()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Swingloom")
        .getChildFile ("Presets");
}

void PresetManager::createDirectoryStructure()
{
    const auto root = getPresetsRoot();
    // Creating a folder that already exists leaves it as it is, so this is harmless on every
    // start.
    for (const auto* folder : { factoryFolderName, userFolderName, importedFolderName })
        root.getChildFile (folder).createDirectory();

    printTrace ("Preset directory structure created at: %s\n", root.getFullPathName().toRawUTF8());
}

//==============================================================================
void PresetManager::scanPresetDirectories()
{
    CrashGuardScope guard;
    printTrace ("=== SCANNING PRESET DIRECTORIES ===\n");
    // A rescan rebuilds the map from disk alone, so entries for files deleted since the last scan
    // disappear.
    presets.clear();

    struct ScannedFolder
    {
        const char* name;
        const char* label;
        bool isFactory;
    };

    const auto root = getPresetsRoot();
    // Factory comes first, so a factory file keeps its plain name when a user or imported file has
    // the same one; the later file gets a suffixed key.
    for (const auto& scanned : { ScannedFolder { factoryFolderName, "factory", true },
                                 ScannedFolder { userFolderName, "user", false },
                                 ScannedFolder { importedFolderName, "imported", false } })
    {
        const auto folder = root.getChildFile (scanned.name);
        if (! folder.isDirectory())
            continue;

        printTrace ("Scanning %s presets: %s\n", scanned.label, folder.getFullPathName().toRawUTF8());
        scanDirectory (folder, scanned.isFactory);
    }

    printTrace ("Preset scan complete: %zu presets found\n", presets.size());
}

void PresetManager::scanDirectory (const juce::File& folder, bool isFactory)
{
    const auto files = findFilesInFolderTree (folder, presetExtensions);
    printTrace ("  Found %d preset files in %s\n", files.size(), folder.getFileName().toRawUTF8());

    for (const auto& file : files)
    {
        // Only std::exception is caught, so one failing file is traced and the rest of the folder
        // is still scanned.
        try
        {
            addPreset (file, folder, isFactory);
        }
        catch (const std::exception& e)
        {
            printTrace ("    ERROR scanning %s: %s\n", file.getFileName().toRawUTF8(), e.what());
        }
    }
}

void PresetManager::addPreset (const juce::File& file, const juce::File& scannedFolder, bool isFactory)
{
    PresetInfo info;
    info.name = file.getFileNameWithoutExtension();
    info.file = file;
    info.isFactory = isFactory;
    info.modified = file.getLastModificationTime().toMilliseconds();
    info.created = file.getCreationTime().toMilliseconds();

    // Only the folder that directly holds the file names its category.
    const auto parent = file.getParentDirectory();
    // Given Factory/Drums/Funk.groove, the category is "Drums". Given Factory/Funk.groove, it is
    // "Factory". Given Factory/Drums/Latin/Funk.groove, it is "Latin", because only the direct
    // parent counts.
    info.category = parent != scannedFolder ? parent.getFileName()
                                            : juce::String (isFactory ? "Factory" : "User");

    // A file that is not a preset document is still entered; loading it fails later.
    if (const auto document = GroovePresetFormat::readDocumentFile (file))
    {
        info.author = document->getStringAttribute ("author", "Unknown");
        info.description = document->getStringAttribute ("description");
        info.name = document->getStringAttribute ("name", info.name);
        info.category = document->getStringAttribute ("category", info.category);
    }

    // A groove the user saved keeps the key the library gave it when it was
    // saved ("category - name"), so that it is one groove in every session:
    // the lists, a project's stored grooves and a later save of the same name
    // all find it under that key.
    const bool savedByUser = info.author == GroovePresetFormat::userAuthor;
    // With author "User", name "Shuffle" and category "Mine", the candidate key is "Mine -
    // Shuffle". Any other author keeps the bare name.
    const auto key = makeUniqueKey (savedByUser ? GroovePresetFormat::libraryKey (info.name, info.category) : info.name,
                                    info.category);
    printTrace ("    Added preset: %s (category: %s)\n", key.toRawUTF8(), info.category.toRawUTF8());
    presets.emplace (key, std::move (info));
}

juce::String PresetManager::makeUniqueKey (const juce::String& name, const juce::String& category) const
{
    const auto isFree = [this] (const juce::String& key) { return presets.find (key) == presets.end(); };

    if (isFree (name))
        return name;

    const auto withCategory = name + " (" + category + ")";
    if (isFree (withCategory))
        return withCategory;

    // With "Funk" and "Funk (Drums)" both taken, this tries "Funk 2", then "Funk 3", and so on.
    // The map is finite, so a free key is always reached.
    for (int number = 2;; ++number)
        if (const auto numbered = name + " " + juce::String (number); isFree (numbered))
            return numbered;
}

//==============================================================================
juce::StringArray PresetManager::getPresetNames() const
{
    // The map is ordered by the same case-sensitive comparison.
    juce::StringArray names;
    for (const auto& entry : presets)
        names.add (entry.first);
    return names;
}

const PresetInfo* PresetManager::getPresetInfo (const juce::String& key) const
{
    const auto entry = presets.find (key);
    return entry != presets.end() ? &entry->second : nullptr;
}

bool PresetManager::loadPreset (const juce::String& key, GrooveTemplate& target) const
{
    CrashGuardScope guard;

    const auto* info = getPresetInfo (key);
    if (info == nullptr)
    {
        printTrace ("Preset not found: %s\n", key.toRawUTF8());
        return false;
    }

    // The file may have been removed or renamed since the scan that recorded it.
    if (! info->file.existsAsFile())
    {
        printTrace ("Preset file missing: %s\n", info->file.getFullPathName().toRawUTF8());
        return false;
    }

    const auto document = GroovePresetFormat::readDocumentFile (info->file);
    if (document == nullptr)
    {
        printTrace ("Invalid preset file format: %s\n", info->file.getFullPathName().toRawUTF8());
        return false;
    }

    // The key, not the file name, stands in for a document with no "name" attribute. The scanned
    // category stands in for a missing "category".
    GroovePresetFormat::readDocument (*document, target, key, info->category);
    return true;
}

bool PresetManager::savePresetFile (const GrooveTemplate& groove, const juce::File& file)
{
    // The result of createDirectory is ignored. When the folder cannot be made, the write fails
    // and its false is returned. The factory document keeps the template's own name and active
    // step count.
    file.getParentDirectory().createDirectory();
    return GroovePresetFormat::writeDocument (*GroovePresetFormat::createFactoryDocument (groove), file);
}
