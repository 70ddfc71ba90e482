// Factory preset installation: the part of PresetManager that turns the
// embedded reference MIDI files into ".groove" presets on the first start and
// clears away what earlier versions installed.
#include "library/PresetManager.h"

#include "diagnostics/DeferredTrace.h"
#include "library/BinaryData.h"
#include "library/GroovePresetFormat.h"
#include "library/ReferenceGrooveNames.h"
#include "model/GrooveTemplate.h"

#include <algorithm>
#include <array>

namespace
{
    constexpr const char* installMarkerName = ".installed_v5_midi_only";
    constexpr const char* installMarkerText = "Factory presets v5 (MIDI-based only) installed: ";

    /** The marker of an earlier installation that is deleted before the
        current marker is looked at. */
    constexpr const char* previousInstallMarkerName = ".installed_v3_midi";

    /** Markers of still earlier installations, deleted with the deprecated folders. */
    constexpr std::array<const char*, 3> deprecatedMarkerNames { ".installed_v1", ".installed_v2", ".installed_v4_bundled" };

    /** Category folders that earlier versions installed inside "Factory". */
    constexpr std::array<const char*, 20> deprecatedFolderNames {
        "Rock", "Sample Edited", "Swing + Magnetism", "Basic Patterns", "Classic", "Combined Machines",
        "Deep Pocket", "Experimental", "Glitchy", "Glitchy Rhythms", "Hip Hop", "HipHop", "Jazz",
        "Electronic", "World", "User Creations", "Alternating Swing", "Hardware Fusion", "Magnetism",
        "Grouped Blocks"
    };

    /** The machine families of the reference files; each has its own folder. */
    constexpr std::array<const char*, 7> familyNames {
        "12BitClassic", "90sSampler", "AnalogDrumBox", "ClassicSeq", "ModernSeq", "NuclearDrumMachine", "VintageSampler"
    };

    // The MIDI files are read into a 16 × 4 groove at this rate and tempo.
    constexpr double conversionSampleRate = 48000.0;
    constexpr double conversionBpm = 120.0;

    /** Success lines are printed for the first few presets only. */
    constexpr int reportedCreations = 5;

    juce::File factoryFolder()
    {
        return PresetManager::getPresetsRoot().getChildFile (PresetManager::factoryFolderName);
    }

    bool isMachineFamily (const juce::String& name)
    {
        return std::any_of (familyNames.begin(), familyNames.end(), [&name] (const char* family) { return name == family; });
    }

    enum class Decoding
    {
        decoded,
        temporaryFileFailed,
        midiLoadFailed
    };

    /** Decodes embedded MIDI bytes into a 16 × 4 groove. The bytes go through
        a temporary file of a unique name in the temporary folder, which is
        deleted again before this returns. */
    Decoding decodeMidi (const char* data, int size, const juce::String& baseName, GrooveTemplate& groove)
    {
        const juce::TemporaryFile midiFile (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                .getChildFile (baseName + ".mid"));
        if (! midiFile.getFile().replaceWithData (data, static_cast<size_t> (size)))
            return Decoding::temporaryFileFailed;

        groove.setStepsPerBar (16);
        groove.setNumBars (4);
        groove.initDefaultPattern();
        return groove.loadFromMidiFile (midiFile.getFile(), conversionSampleRate, conversionBpm)
                   ? Decoding::decoded
                   : Decoding::midiLoadFailed;
    }
}

//==============================================================================
void PresetManager::installFactoryPresets()
{
    removeDeprecatedPresets();

    const auto factory = factoryFolder();
    factory.getChildFile (previousInstallMarkerName).deleteFile();

    const auto marker = factory.getChildFile (installMarkerName);
    if (marker.exists())
    {
        printTrace ("Factory presets already installed (v5 MIDI-only)\n");
        return;
    }

    printTrace ("Installing factory presets (v5 - MIDI-derived templates only)...\n");
    installMidiFactoryPresets();

    // Written whatever the conversion achieved, so a failure is not repeated at every start.
    marker.create();
    marker.replaceWithText (installMarkerText + juce::Time::getCurrentTime().toString (true, true));
    printTrace ("Factory presets installation complete\n");
}

void PresetManager::removeDeprecatedPresets()
{
    const auto factory = factoryFolder();

    for (const auto* name : deprecatedFolderNames)
    {
        // A link is removed itself, never what it points to.
        const auto folder = factory.getChildFile (name);
        if (folder.isDirectory())
        {
            printTrace ("Removing deprecated preset category: %s\n", name);
            folder.deleteRecursively();
        }
    }

    for (const auto* name : deprecatedMarkerNames)
        factory.getChildFile (name).deleteFile();
}

void PresetManager::installMidiFactoryPresets()
{
    printTrace ("=== INSTALLING MIDI-BASED FACTORY PRESETS (v3) ===\n");

    const auto factory = factoryFolder();
    for (const auto* family : familyNames)
        factory.getChildFile (family).createDirectory();

    printTrace ("Loading from embedded BinaryData resources...\n");
    int created = 0, errors = 0;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resourceName (BinaryData::namedResourceList[i]);
        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (! resourceName.endsWith ("_mid") || data == nullptr || size <= 0)
            continue;

        // "_12BitClassic50_mid" is the file 12BitClassic50 of the family 12BitClassic.
        const auto baseName = ReferenceGrooveNames::grooveNameOf (resourceName);
        const auto family = ReferenceGrooveNames::familyOf (baseName);
        if (! isMachineFamily (family))
        {
            printTrace ("  Skipping non-hardware MIDI: %s\n", baseName.toRawUTF8());
            continue;
        }

        GrooveTemplate groove;
        switch (decodeMidi (data, size, baseName, groove))
        {
            case Decoding::temporaryFileFailed:
                ++errors;
                printTrace ("  ✗ Failed to write temp MIDI file: %s\n", baseName.toRawUTF8());
                continue;

            case Decoding::midiLoadFailed:
                ++errors;
                printTrace ("  ✗ Failed to extract timing from: %s\n", baseName.toRawUTF8());
                continue;

            case Decoding::decoded:
                break;
        }

        groove.setName (baseName);
        groove.setCategory (family);
        groove.setDescription ("Hardware MIDI groove from " + family);

        if (savePresetFile (groove, factory.getChildFile (family).getChildFile (baseName + GroovePresetFormat::fileExtension)))
        {
            if (++created <= reportedCreations)
                printTrace ("  ✓ Created: %s/%s.groove\n", family.toRawUTF8(), baseName.toRawUTF8());
        }
        else
        {
            ++errors;
            printTrace ("  ✗ Failed to save: %s\n", baseName.toRawUTF8());
        }
    }

    printTrace ("\n=== MIDI-BASED PRESET INSTALLATION COMPLETE ===\n");
    printTrace ("Created %d presets, %d errors\n", created, errors);
}
