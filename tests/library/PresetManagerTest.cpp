/*
 * Tests PresetManager in a scratch home folder. The cases cover the first-run install of the
 * factory presets from embedded MIDI resources and the install marker that limits later runs to a
 * scan. They also cover removal of deprecated factory folders and markers, failures when the
 * temporary folder cannot be written, and a scan that gives every preset file a unique key, a
 * category and a loadable entry while following links. The helpers write minimal preset XML, files
 * and links, snapshot a tree by content, inode and modification time, and count repeated trace
 * lines. Each manager is built inside a StdoutCapture, because construction both installs and
 * scans, and the log is checked afterwards.
 */
#include "library/BinaryData.h"
#include "library/PresetManager.h"
#include "model/GrooveTemplate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sys/stat.h>

using swingloom::test::ScratchHome;
using swingloom::test::StdoutCapture;

namespace
{
    // Expected .groove files per factory folder: 18 + 18 + 9 + 5 + 10 + 6 + 5 = 71 presets.
    const std::map<juce::String, int> presetsPerFamily {
        { "12BitClassic", 18 }, { "90sSampler", 18 }, { "AnalogDrumBox", 9 }, { "ClassicSeq", 5 },
        { "ModernSeq", 10 },    { "NuclearDrumMachine", 6 }, { "VintageSampler", 5 },
    };

    juce::File factoryFolder (const ScratchHome& home) { return home.presetsFolder().getChildFile ("Factory"); }

    /** Makes the store believe the factory presets are installed, so that a
        manager only scans. */
    void markInstalled (const ScratchHome& home)
    {
        // An empty file of the current marker's name is enough. With it, the constructor installs
        // nothing, and a scan of the tree finds only the test's own files.
        ASSERT_TRUE (factoryFolder (home).getChildFile (".installed_v5_midi_only").create());
    }

    void writeFile (const juce::File& file, const juce::String& text)
    {
        // Creating the parent first lets callers write into nested folders that don't exist yet.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    void writePreset (const juce::File& file, const juce::String& rootAttributes = {})
    {
        // A minimal preset: a version 2.0 GroovePreset root with one 16-step, one-bar Timing
        // child. rootAttributes is placed inside the root tag, for example name="Zebra"
        // author="Ann".
        writeFile (file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GroovePreset version=\"2.0\" " + rootAttributes
                             + "><Timing numSteps=\"16\" numBars=\"1\"/></GroovePreset>\n");
    }

    void makeLink (const juce::File& link, const juce::File& target)
    {
        ASSERT_TRUE (link.getParentDirectory().createDirectory());
        // Makes link point to target, replacing whatever is already at link.
        ASSERT_TRUE (target.createSymbolicLink (link, true));
    }

    /** Everything that tells whether a file was written again: a rewrite goes
        through a new file that replaces the old one. */
    struct FileState
    {
        juce::String content;
        // A file rewritten with identical content still gets a new inode when a new file replaces
        // the old one.
        ino_t inode;
        juce::int64 modified;

        bool operator== (const FileState& other) const
        {
            return content == other.content && inode == other.inode && modified == other.modified;
        }
    };

    // Walks the folder recursively, takes files only, and keys each one by its full path.
    std::map<juce::String, FileState> snapshot (const juce::File& folder)
    {
        std::map<juce::String, FileState> files;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        {
            struct stat info {};
            // A failed stat is reported but doesn't stop the snapshot.
            EXPECT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
            files[file.getFullPathName()] = { file.loadFileAsString(), info.st_ino,
                                              file.getLastModificationTime().toMilliseconds() };
        }
        return files;
    }

    /** Text with the trace's non-ASCII marks (✓ and ✗). */
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    int countOccurrences (const juce::String& text, const juce::String& part)
    {
        int count = 0;
        // Each search restarts one character past the last match, so overlapping matches count
        // too: "aa" occurs twice in "aaa".
        for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
            ++count;
        return count;
    }

    /** A groove decoded straight from an embedded file, as the installation should. */
    void decodeResource (const char* resourceName, GrooveTemplate& groove, const juce::File& folder)
    {
        int size = 0;
        // Fills size with the resource's byte count and returns null for an unknown name, which
        // the ASSERT then stops on.
        const char* data = BinaryData::getNamedResource (resourceName, size);
        ASSERT_NE (data, nullptr);
        const auto file = folder.getChildFile ("direct.mid");
        ASSERT_TRUE (file.replaceWithData (data, static_cast<size_t> (size)));
        ASSERT_TRUE (groove.loadFromMidiFile (file, 48000.0, 120.0));
    }
}

//==============================================================================
TEST (PresetManager, FirstRunInstallsTheFactoryPresetsAndTheMarker)
{
    ScratchHome home;
    StdoutCapture capture;
    // Construction alone installs the factory presets, creates the folders and scans them.
    const PresetManager manager;
    const auto log = capture.finish();

    const auto factory = factoryFolder (home);
    for (const auto& [family, expected] : presetsPerFamily)
        EXPECT_EQ (factory.getChildFile (family).getNumberOfChildFiles (juce::File::findFiles, "*.groove"), expected) << family;
    EXPECT_TRUE (factory.getChildFile ("AnalogDrumBox").getChildFile ("AnalogDrumBox62.groove").existsAsFile());
    EXPECT_TRUE (home.presetsFolder().getChildFile ("User").isDirectory());
    EXPECT_TRUE (home.presetsFolder().getChildFile ("Imported").isDirectory());

    // "Factory presets v5 (MIDI-based only) installed: 12 Dec 2025 4:21:07pm", no line end.
    const auto marker = factory.getChildFile (".installed_v5_midi_only").loadFileAsString();
    const juce::String markerPrefix ("Factory presets v5 (MIDI-based only) installed: ");
    ASSERT_TRUE (marker.startsWith (markerPrefix)) << marker;
    const auto time = marker.fromFirstOccurrenceOf (markerPrefix, false, false);
    EXPECT_TRUE (time.endsWith ("am") || time.endsWith ("pm")) << time;
    // Checks only the am/pm ending and the current year, so the test holds at any time of day.
    EXPECT_TRUE (time.contains (juce::String (juce::Time::getCurrentTime().getYear()))) << time;

    EXPECT_TRUE (log.contains ("=== INITIALIZING PROFESSIONAL PRESET SYSTEM ===\n"));
    EXPECT_TRUE (log.contains ("Installing factory presets (v5 - MIDI-derived templates only)...\n"));
    // Only five of the 71 created presets get a Created line in the log.
    EXPECT_EQ (countOccurrences (log, utf8 ("  \xe2\x9c\x93 Created: ")), 5);
    EXPECT_TRUE (log.contains (utf8 ("  \xe2\x9c\x93 Created: 12BitClassic/12BitClassic50.groove\n")));
    EXPECT_TRUE (log.contains ("Created 71 presets, 0 errors\n"));
    EXPECT_TRUE (log.contains ("Preset system initialized: 71 presets available\n"));

    // The MIDI files went through the temporary folder and are gone again.
    EXPECT_TRUE (home.temp().findChildFiles (juce::File::findFiles, true, "*.mid").isEmpty());

    // Each preset holds what decoding its embedded file gives.
    EXPECT_EQ (manager.getPresetNames().size(), 71);
    // Factory presets get a fixed description naming their folder and the author Unknown.
    const auto* info = manager.getPresetInfo ("90sSampler58");
    ASSERT_NE (info, nullptr);
    EXPECT_TRUE (info->isFactory);
    EXPECT_EQ (info->category, "90sSampler");
    EXPECT_EQ (info->author, "Unknown");
    EXPECT_EQ (info->description, "Hardware MIDI groove from 90sSampler");
    EXPECT_EQ (info->file, factory.getChildFile ("90sSampler").getChildFile ("90sSampler58.groove"));

    GrooveTemplate loaded, direct;
    ASSERT_TRUE (manager.loadPreset ("90sSampler58", loaded));
    decodeResource ("_90sSampler58_mid", direct, home.temp());
    EXPECT_EQ (loaded.getName(), "90sSampler58");
    EXPECT_EQ (loaded.getCategory(), "90sSampler");
    EXPECT_EQ (loaded.getActiveStepCount(), 64);
    bool anyTiming = false;
    // Exact equality, because the installed preset must carry the same floats the direct decode
    // gives.
    for (int step = 0; step < 64; ++step)
    {
        EXPECT_EQ (loaded.getStepVelocity (step), direct.getStepVelocity (step)) << step;
        EXPECT_EQ (loaded.getStepTiming (step), direct.getStepTiming (step)) << step;
        anyTiming = anyTiming || loaded.getStepTiming (step) != 0.0f;
    }
    // Without this, two all-zero timing grids would match trivially.
    EXPECT_TRUE (anyTiming);
}

TEST (PresetManager, SecondRunChangesNoFile)
{
    ScratchHome home;
    {
        // The first manager installs and is destroyed before the snapshot, so only the second
        // manager's effect is measured.
        const PresetManager first;
    }
    const auto before = snapshot (home.presetsFolder());
    // The 71 presets plus the install marker.
    ASSERT_GE (before.size(), 72u);

    StdoutCapture capture;
    const PresetManager second;
    const auto log = capture.finish();

    // Same content, inode and modification time for every file: nothing was rewritten, not even
    // with equal content.
    EXPECT_TRUE (snapshot (home.presetsFolder()) == before);
    EXPECT_TRUE (log.contains ("Factory presets already installed (v5 MIDI-only)\n"));
    EXPECT_FALSE (log.contains ("INSTALLING"));
    EXPECT_EQ (second.getPresetNames().size(), 71);
}

TEST (PresetManager, DeprecatedFoldersAndMarkersAreRemovedWhetherOrNotInstalled)
{
    for (const bool installed : { true, false })
    {
        SCOPED_TRACE (installed ? "installed" : "not installed");
        ScratchHome home;
        const auto factory = factoryFolder (home);
        if (installed)
            markInstalled (home);

        // Jazz, User Creations (nested two deep) and World (a link) are deprecated names. Hybrid
        // and a plain file named Rock are not removed.
        writePreset (factory.getChildFile ("Jazz").getChildFile ("Old.groove"));
        writePreset (factory.getChildFile ("User Creations").getChildFile ("Nested").getChildFile ("Older.groove"));
        writePreset (factory.getChildFile ("Hybrid").getChildFile ("Mine.groove"));
        writeFile (factory.getChildFile ("Rock"), "a plain file of a deprecated name");
        const auto outside = home.home().getChildFile ("Elsewhere");
        writePreset (outside.getChildFile ("Kept.groove"));
        makeLink (factory.getChildFile ("World"), outside);
        for (const char* marker : { ".installed_v1", ".installed_v2", ".installed_v3_midi", ".installed_v4_bundled" })
            writeFile (factory.getChildFile (marker), "old");

        StdoutCapture capture;
        const PresetManager manager;
        const auto log = capture.finish();

        EXPECT_FALSE (factory.getChildFile ("Jazz").exists());
        EXPECT_FALSE (factory.getChildFile ("User Creations").exists());
        EXPECT_FALSE (factory.getChildFile ("World").exists());
        EXPECT_TRUE (outside.getChildFile ("Kept.groove").existsAsFile()); // the link went, not its target
        EXPECT_TRUE (factory.getChildFile ("Hybrid").getChildFile ("Mine.groove").existsAsFile());
        EXPECT_TRUE (factory.getChildFile ("Rock").existsAsFile());
        for (const char* marker : { ".installed_v1", ".installed_v2", ".installed_v3_midi", ".installed_v4_bundled" })
            EXPECT_FALSE (factory.getChildFile (marker).exists()) << marker;
        EXPECT_TRUE (factory.getChildFile (".installed_v5_midi_only").existsAsFile());

        EXPECT_TRUE (log.contains ("Removing deprecated preset category: Jazz\n"));
        EXPECT_TRUE (log.contains ("Removing deprecated preset category: User Creations\n"));
        EXPECT_FALSE (log.contains ("Removing deprecated preset category: Rock\n"));
        EXPECT_NE (manager.getPresetInfo ("Mine"), nullptr);
        // When installed, the scan finds only Mine. When not, the install adds 71 factory presets,
        // for 72.
        EXPECT_EQ (manager.getPresetNames().size(), installed ? 1 : 72);
    }
}

TEST (PresetManager, UnwritableTemporaryFolderCountsEveryFileAsAnErrorAndIsNotRetried)
{
    ScratchHome home;
    StdoutCapture capture;
    {
        // A temporary folder below a plain file can never be created.
        const auto blocker = home.temp().getChildFile ("blocker");
        writeFile (blocker, "not a folder");
        ::setenv ("TMPDIR", blocker.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
        // With TMPDIR set, the manager's temporary files would go below the plain file blocker,
        // where no folder can be created.
        const PresetManager manager;
        EXPECT_TRUE (manager.getPresetNames().isEmpty());
    }
    {
        // A second manager in the same home shows that the marker was written despite 71 errors:
        // the install header appears once and is not retried.
        const PresetManager again;
    }
    const auto log = capture.finish();

    // Every embedded file fails, each logged by its name without extension.
    EXPECT_EQ (countOccurrences (log, utf8 ("  \xe2\x9c\x97 Failed to write temp MIDI file: ")), 71);
    EXPECT_TRUE (log.contains (utf8 ("  \xe2\x9c\x97 Failed to write temp MIDI file: 12BitClassic50\n")));
    EXPECT_TRUE (log.contains ("Created 0 presets, 71 errors\n"));
    EXPECT_TRUE (factoryFolder (home).getChildFile (".installed_v5_midi_only").existsAsFile());
    EXPECT_EQ (countOccurrences (log, "=== INSTALLING MIDI-BASED FACTORY PRESETS (v3) ==="), 1);
    EXPECT_TRUE (log.contains ("Factory presets already installed (v5 MIDI-only)\n"));
}

TEST (PresetManager, FilesInTheTemporaryFolderNamedLikeAGrooveAreLeftAlone)
{
    // The embedded MIDI files pass through temporary files of names of their
    // own: a file, or a link, that happens to carry a groove's name is neither
    // written through, replaced nor removed.
    ScratchHome home;
    // A plain file already holding a groove's temporary file name.
    const auto ownFile = home.temp().getChildFile ("AnalogDrumBox62.mid");
    writeFile (ownFile, "someone else's file");
    const auto victim = home.home().getChildFile ("victim.txt");
    writeFile (victim, "must stay");
    // A link named like another groove's temporary file, pointing at a file outside the temporary
    // folder.
    makeLink (home.temp().getChildFile ("12BitClassic50.mid"), victim);

    StdoutCapture capture;
    const PresetManager manager;
    const auto log = capture.finish();

    // Every embedded file decoded: none was read back from the file of the same name.
    EXPECT_TRUE (log.contains ("Created 71 presets, 0 errors\n"));
    EXPECT_EQ (ownFile.loadFileAsString(), "someone else's file");
    EXPECT_TRUE (home.temp().getChildFile ("12BitClassic50.mid").isSymbolicLink());
    EXPECT_EQ (victim.loadFileAsString(), "must stay");
    EXPECT_EQ (manager.getPresetNames().size(), 71);
}

TEST (PresetManager, ScanGivesEveryPresetFileAUniqueKey)
{
    ScratchHome home;
    // With the marker in place nothing is installed, so the scan sees only the files below.
    markInstalled (home);
    const auto root = home.presetsFolder();
    const auto user = root.getChildFile ("User");
    const auto imported = root.getChildFile ("Imported");

    writePreset (user.getChildFile ("Funk").getChildFile ("Tight.groove"));
    writePreset (user.getChildFile ("Soul").getChildFile ("Tight.groove"));
    writePreset (imported.getChildFile ("Soul").getChildFile ("Tight.groove"));
    writePreset (imported.getChildFile ("Zeta").getChildFile ("Soul").getChildFile ("Tight.groove"));
    // The name attribute overrides the file name as the key, and author fills in the author.
    writePreset (user.getChildFile ("Named").getChildFile ("file-name.groove"), "name=\"Zebra\" author=\"Ann\"");
    // .swloom files are scanned too, and a category attribute overrides the folder name.
    writePreset (user.getChildFile ("Funk").getChildFile ("Cat.swloom"), "category=\"Latin\" description=\"Clave\"");
    writePreset (user.getChildFile ("alpha.groove"));
    writePreset (user.getChildFile (".hidden.groove"));
    // An upper-case extension is still taken; the .txt file below is not.
    writePreset (user.getChildFile ("Loud.GROOVE"));
    writePreset (root.getChildFile ("Factory").getChildFile ("Loose.groove"));
    writePreset (imported.getChildFile ("Direct.groove"));
    // A foreign .xml file is entered by the scan as a preset named after the file.
    writeFile (user.getChildFile ("Other").getChildFile ("config.xml"), "<Settings volume=\"3\"/>");
    writeFile (user.getChildFile ("notes.txt"), "not a preset");

    StdoutCapture capture;
    const PresetManager manager;
    const auto log = capture.finish();

    // Case-sensitive order: upper case before lower case.
    EXPECT_EQ (manager.getPresetNames(),
               juce::StringArray ({ ".hidden", "Cat", "Direct", "Loose", "Loud", "Tight", "Tight (Soul)", "Tight 2",
                                    "Tight 3", "Zebra", "alpha", "config" }));

    struct Expected
    {
        const char* key;
        const char* name;
        const char* category;
        const char* author;
        bool isFactory;
    };

    // The first "Tight" keeps its name. The second takes its folder, "Tight (Soul)". The two later
    // ones, whose folder-qualified key is taken, get numbers 2 and 3. Files directly in a top
    // folder take User as category, including Direct in Imported. The foreign XML gets an empty
    // author, where preset files without one get Unknown.
    const Expected expected[] = {
        { "Tight", "Tight", "Funk", "Unknown", false },
        { "Tight (Soul)", "Tight", "Soul", "Unknown", false },
        { "Tight 2", "Tight", "Soul", "Unknown", false },
        { "Tight 3", "Tight", "Soul", "Unknown", false },
        { "Zebra", "Zebra", "Named", "Ann", false },
        { "Cat", "Cat", "Latin", "Unknown", false },
        { "alpha", "alpha", "User", "Unknown", false },
        { "Loose", "Loose", "Factory", "Unknown", true },
        { "Direct", "Direct", "User", "Unknown", false },
        { "config", "config", "Other", "", false },
    };

    for (const auto& e : expected)
    {
        const auto* info = manager.getPresetInfo (e.key);
        ASSERT_NE (info, nullptr) << e.key;
        EXPECT_EQ (info->name, e.name) << e.key;
        EXPECT_EQ (info->category, e.category) << e.key;
        EXPECT_EQ (info->author, e.author) << e.key;
        EXPECT_EQ (info->isFactory, e.isFactory) << e.key;
        EXPECT_GT (info->modified, 0) << e.key;
    }
    EXPECT_EQ (manager.getPresetInfo ("Cat")->description, "Clave");
    EXPECT_EQ (manager.getPresetInfo ("Tight 3")->file,
               imported.getChildFile ("Zeta").getChildFile ("Soul").getChildFile ("Tight.groove"));

    EXPECT_TRUE (log.contains ("Scanning user presets: " + user.getFullPathName() + "\n"));
    // The eight User files: two Tight, file-name, Cat.swloom, alpha, .hidden, Loud.GROOVE and
    // config.xml.
    EXPECT_TRUE (log.contains ("  Found 8 preset files in User\n"));
    EXPECT_TRUE (log.contains ("    Added preset: Tight (Soul) (category: Soul)\n"));
    EXPECT_TRUE (log.contains ("Preset scan complete: 12 presets found\n"));

    // A preset without a name attribute loads under its key, with its folder as category.
    GrooveTemplate groove;
    // Without a name attribute the loaded groove is named by its key, so it stays distinct from
    // the other Tight presets.
    ASSERT_TRUE (manager.loadPreset ("Tight (Soul)", groove));
    EXPECT_EQ (groove.getName(), "Tight (Soul)");
    EXPECT_EQ (groove.getCategory(), "Soul");
    ASSERT_TRUE (manager.loadPreset ("Zebra", groove));
    EXPECT_EQ (groove.getName(), "Zebra");

    // A foreign XML file is entered but cannot be loaded.
    StdoutCapture loadCapture;
    // A marker value that a partial load would overwrite.
    groove.setStepVelocity (3, 0.25f);
    EXPECT_FALSE (manager.loadPreset ("config", groove));
    EXPECT_EQ (loadCapture.finish(), "Invalid preset file format: " + user.getChildFile ("Other").getChildFile ("config.xml").getFullPathName() + "\n");
    EXPECT_FLOAT_EQ (groove.getStepVelocity (3), 0.25f);
}

TEST (PresetManager, EmptyTreeAndMissingFolders)
{
    ScratchHome home;
    markInstalled (home);

    StdoutCapture capture;
    // Not const, because the test scans again after removing a folder.
    PresetManager manager;
    // Removed after the first scan, so the rescan meets a missing Imported folder and must simply
    // skip it.
    ASSERT_TRUE (home.presetsFolder().getChildFile ("Imported").deleteRecursively());
    manager.scanPresetDirectories();
    const auto log = capture.finish();

    EXPECT_TRUE (manager.getPresetNames().isEmpty());
    EXPECT_TRUE (log.contains ("Preset scan complete: 0 presets found\n"));
    // Two scans: both log the User folder, and only the first logs Imported.
    EXPECT_EQ (countOccurrences (log, "Scanning imported presets: "), 1); // only the first scan had the folder
    EXPECT_EQ (countOccurrences (log, "Scanning user presets: "), 2);
    EXPECT_TRUE (log.contains ("Preset directory structure created at: " + home.presetsFolder().getFullPathName() + "\n"));
}

TEST (PresetManager, ScanFollowsLinksWithoutLoopingOrFindingAFileTwice)
{
    ScratchHome home;
    markInstalled (home);
    const auto user = home.presetsFolder().getChildFile ("User");
    const auto outside = home.home().getChildFile ("Library");

    writePreset (user.getChildFile ("Real.groove"));
    writePreset (outside.getChildFile ("Remote.groove"));
    makeLink (user.getChildFile ("Loop"), user);               // back to the scanned folder
    makeLink (user.getChildFile ("Outside"), outside);         // into a folder elsewhere...
    makeLink (outside.getChildFile ("Self"), outside);         // ...that links to itself...
    makeLink (outside.getChildFile ("Back"), user);            // ...and back again
    makeLink (outside.getChildFile ("Nested").getChildFile ("Up"), outside);
    makeLink (user.getChildFile ("Twin"), outside);            // a second way into the same folder
    makeLink (user.getChildFile ("Linked.groove"), outside.getChildFile ("Remote.groove"));

    // Loop, Self, Back, Up and Twin all lead into folders already walked. Linked.groove links to a
    // file and is entered as its own preset.
    const PresetManager manager;

    // Every folder is walked once, the first way in by name; a link to a file is a file of its own.
    EXPECT_EQ (manager.getPresetNames(), juce::StringArray ({ "Linked", "Real", "Remote" }));
    // Remote's category is Outside, the name of the link through which its folder was first
    // entered, not the folder's own name.
    EXPECT_EQ (manager.getPresetInfo ("Remote")->category, "Outside");
    EXPECT_EQ (manager.getPresetInfo ("Real")->category, "User");
}

TEST (PresetManager, LoadFailsForUnknownKeysAndMissingFiles)
{
    ScratchHome home;
    markInstalled (home);
    const auto user = home.presetsFolder().getChildFile ("User");
    writePreset (user.getChildFile ("Gone.groove"));
    writePreset (user.getChildFile ("Folder.groove"));

    // The scan runs while both files exist, so both keys are known before the files change.
    const PresetManager manager;
    ASSERT_TRUE (user.getChildFile ("Gone.groove").deleteFile());
    ASSERT_TRUE (user.getChildFile ("Folder.groove").deleteFile());
    // A folder now stands at Folder.groove's path, and loading reports it as missing just like the
    // deleted file.
    ASSERT_TRUE (user.getChildFile ("Folder.groove").createDirectory());

    GrooveTemplate groove;
    groove.setName ("Untouched");
    StdoutCapture capture;
    EXPECT_FALSE (manager.loadPreset ("Nope", groove));
    EXPECT_FALSE (manager.loadPreset ("Gone", groove));
    EXPECT_FALSE (manager.loadPreset ("Folder", groove));
    EXPECT_EQ (capture.finish(), "Preset not found: Nope\n"
                                 "Preset file missing: " + user.getChildFile ("Gone.groove").getFullPathName() + "\n"
                                 "Preset file missing: " + user.getChildFile ("Folder.groove").getFullPathName() + "\n");
    // None of the failed loads changed the groove's name.
    EXPECT_EQ (groove.getName(), "Untouched");
}
