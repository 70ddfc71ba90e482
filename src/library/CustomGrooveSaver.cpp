/*
 * Saves a groove in two places, in a fixed order: saveCustomGroove first stores a copy in the
 * template library under the key built from the raw name and category, then calls
 * saveGrooveToDisk, and reports a failed write only after the library has been notified.
 * saveGrooveToDisk turns every exception into a failed result. The work itself is done by
 * writePresetFile: locate works out and checks every path, then the store folder and the category
 * folder are created in that order, and only then is the document written. Each step logs through
 * printTrace.
 */
#include "library/CustomGrooveSaver.h"

#include "diagnostics/DeferredTrace.h"
#include "library/GroovePresetFormat.h"
#include "library/PresetManager.h"
#include "library/TemplateLibrary.h"
#include "model/GrooveTemplate.h"

#include <stdexcept>

namespace
{
    /** The folder below "Factory" that takes the factory-like categories. */
    constexpr const char* hybridFolderName = "Hybrid";

    /** The text with each of space / \ : * ? " < > | made an underscore: the
        characters that file systems refuse or read as separators. */
    juce::String makeSafeName (const juce::String& text)
    {
        // The two strings pair up by position, ten characters each, so every listed character
        // becomes one underscore: "Deep Pocket/Live" gives "Deep_Pocket_Live".
        return text.replaceCharacters (" /\\:*?\"<>|", "__________");
    }

    // Compared without regard to case, so "factory presets" or "HYBRID" also lands in
    // "Factory/Hybrid".
    bool isFactoryCategory (const juce::String& category)
    {
        return category.equalsIgnoreCase ("Factory Presets") || category.equalsIgnoreCase ("Factory")
            || category.equalsIgnoreCase (hybridFolderName);
    }

    /** The entry of a folder named exactly so. juce::File::getChildFile would
        read a name starting with "~" as the home folder. */
    juce::File entryOf (const juce::File& folder, const juce::String& name)
    {
        return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
    }

    /** Where a save goes: the store's folder ("User" or "Factory"), the
        category's folder inside it (the same folder for an empty category)
        and the file. */
    struct PresetLocation
    {
        juce::File storeFolder, categoryFolder, file;
    };

    // Only fills location and creates nothing, so a refused name leaves the disk untouched. A
    // category of ".." or "..." is refused. "../x" passes as ".._x", because the slash becomes an
    // underscore first.
    juce::Result locate (const juce::String& name, const juce::String& category, PresetLocation& location)
    {
        const auto root = PresetManager::getPresetsRoot();
        const bool factory = isFactoryCategory (category);
        const auto folderName = factory ? juce::String (hybridFolderName) : makeSafeName (category);
        // "." and ".." name other folders, and no folder listing shows a
        // folder named only with dots, so the preset scan would never find it.
        if (folderName.isNotEmpty() && folderName.containsOnly ("."))
            return juce::Result::fail ("The category '" + category + "' cannot be used as a folder name");

        location.storeFolder = root.getChildFile (factory ? PresetManager::factoryFolderName : PresetManager::userFolderName);
        // With an empty category the file lies directly in the store folder.
        location.categoryFolder = folderName.isEmpty() ? location.storeFolder : entryOf (location.storeFolder, folderName);
        location.file = entryOf (location.categoryFolder,
                                 makeSafeName (GroovePresetFormat::userPresetName (name))
                                     + GroovePresetFormat::fileExtension);

        // Tested against the presets root rather than the store folder, so one test covers both
        // the "User" and "Factory" stores.
        if (! location.file.isAChildOf (root))
            return juce::Result::fail ("The preset file " + location.file.getFullPathName()
                                       + " would lie outside the presets folder");
        return juce::Result::ok();
    }

    /** Creates a missing folder, logging with the given lines. */
    juce::Result createFolder (const juce::File& folder, const char* createdLine, const char* failedLine)
    {
        if (folder.isDirectory())
            return juce::Result::ok();

        const auto created = folder.createDirectory();
        if (created.failed())
        {
            // Both trace lines are printf formats that take exactly one %s.
            printTrace (failedLine, created.getErrorMessage().toRawUTF8());
            return juce::Result::fail ("Could not create the folder " + folder.getFullPathName() + ": "
                                       + created.getErrorMessage());
        }

        printTrace (createdLine, folder.getFullPathName().toRawUTF8());
        return juce::Result::ok();
    }

    // Each stage returns its failure at once, so no folder is made for a location that locate
    // refused. For an empty category the second createFolder finds the store folder already made
    // and succeeds at once.
    juce::Result writePresetFile (const juce::String& name, const juce::String& category, const GrooveTemplate& groove)
    {
        PresetLocation location;
        if (const auto located = locate (name, category, location); located.failed())
        {
            printTrace ("ERROR: %s\n", located.getErrorMessage().toRawUTF8());
            return located;
        }

        if (const auto store = createFolder (location.storeFolder, "Created presets directory: %s\n",
                                             "ERROR: Failed to create presets directory: %s\n");
            store.failed())
            return store;

        if (const auto folder = createFolder (location.categoryFolder, "Created category directory: %s\n",
                                              "ERROR: Failed to create category directory: %s\n");
            folder.failed())
            return folder;

        // The document gets the name from userPresetName and the category exactly as given, while
        // the path was built from their underscored forms.
        const auto document = GroovePresetFormat::createUserDocument (groove, GroovePresetFormat::userPresetName (name), category);
        const auto path = location.file.getFullPathName();
        if (! GroovePresetFormat::writeDocument (*document, location.file))
        {
            printTrace ("ERROR: Failed to write preset file: %s\n", path.toRawUTF8());
            return juce::Result::fail ("Could not write the preset file " + path);
        }

        printTrace ("SUCCESS: Saved groove to: %s\n", path.toRawUTF8());
        return juce::Result::ok();
    }
}

//==============================================================================
juce::Result CustomGrooveSaver::saveGrooveToDisk (const juce::String& name, const juce::String& category,
                                                  const GrooveTemplate& groove)
{
    printTrace ("Saving groove to persistent storage: '%s' in category '%s'\n", name.toRawUTF8(), category.toRawUTF8());

    // Catching here is what lets this function return every failure as a result and never throw.
    try
    {
        return writePresetFile (name, category, groove);
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR saving groove to persistent storage: %s\n", e.what());
        return juce::Result::fail (e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR saving groove to persistent storage\n");
        return juce::Result::fail ("Unknown error saving groove to persistent storage");
    }
}

void CustomGrooveSaver::saveCustomGroove (TemplateLibrary& library, const juce::String& name, const juce::String& category,
                                          const GrooveTemplate& groove, const std::function<void()>& notifyLibraryChanged)
{
    try
    {
        printTrace ("TactwrightAudioProcessor::saveCustomGroove: '%s' in '%s'\n", name.toRawUTF8(), category.toRawUTF8());

        // The key uses the texts as given, unsanitised, so it matches the name and category
        // attributes written into the file.
        const auto key = GroovePresetFormat::libraryKey (name, category);
        // The library copy comes before the disk write, so the groove can be used in this session
        // even when the file cannot be written.
        library.saveTemplate (key, groove);
        const auto written = saveGrooveToDisk (name, category, groove);

        // Called before the failure is thrown, so listeners see the new library entry even when
        // the save fails.
        if (notifyLibraryChanged)
            notifyLibraryChanged();

        // The groove is in the library either way; the user must learn that it
        // will be gone after a restart.
        if (written.failed())
            throw std::runtime_error (written.getErrorMessage().toStdString());

        printTrace ("SUCCESS: Custom groove saved successfully: '%s'\n", key.toRawUTF8());
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR saving custom groove: %s\n", e.what());
        // A bare throw passes on the original exception object with its own type.
        throw;
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR saving custom groove\n");
        // Anything that is not a std::exception becomes a runtime_error, so callers need to catch
        // only std::exception.
        throw std::runtime_error ("Unknown error saving custom groove");
    }
}
