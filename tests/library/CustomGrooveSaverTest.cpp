/*
 * Tests how CustomGrooveSaver writes a groove as a .groove document under the presets root, and
 * how saveCustomGroove stores it in a template library, writes it to disk and then runs a
 * callback. Each test works in a scratch home (ScratchHome or EmptyTemplateLibrary), so the
 * presets root and any library built afterwards see only what that test saved. saveToDisk wraps
 * the disk save in a stdout capture, so both the printed trace and the returned juce::Result can
 * be checked. Later tests build a fresh TemplateLibrary to show that a saved groove comes back
 * from disk under the same key.
 */
#include "library/CustomGrooveSaver.h"

#include "library/GroovePresetFormat.h"
#include "library/PresetManager.h"
#include "library/TemplateLibraryFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using swingloom::test::EmptyTemplateLibrary;
using swingloom::test::ScratchHome;
using swingloom::test::StdoutCapture;
using swingloom::test::snapshotOf;

namespace
{
    /** A groove of eighth-note triplets (made through the 3:2 polyrhythm,
        which shares their 12 steps per bar) unlike a new template in its steps. */
    void shapeAsTriplets (GrooveTemplate& groove)
    {
        // A library rebuilt from the saved file reports this division with 12 steps per bar over 4
        // bars, which is the 48 steps filled below.
        groove.setTimingDivision (Swingloom::Polyrhythm3Over2);
        groove.setDescription ("User-created groove saved from Swingloom");
        for (int step = 0; step < 48; ++step)
        {
            // Velocities rise by 0.015 per step, from 0.2 at step 0 to 0.905 at step 47, so a
            // mix-up in step order shows in comparisons.
            groove.setStepVelocity (step, 0.2f + 0.015f * (float) step);
            // Steps 1, 4, 7 and so on are pushed late by 0.125, and all others are pulled early by
            // 0.0625.
            groove.setStepTiming (step, step % 3 == 1 ? 0.125f : -0.0625f);
        }
        // The saved document and a reloaded template both report 48 active steps rather than this
        // 30, as the tests below expect.
        groove.setActiveStepCount (30);
    }

    juce::File presetsRoot() { return PresetManager::getPresetsRoot(); }

    /** Every ".groove" file below the folder, by path relative to it. */
    juce::StringArray grooveFilesBelow (const juce::File& folder)
    {
        juce::StringArray paths;
        // The search is recursive, so files inside category folders are found too.
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.groove"))
            paths.add (file.getRelativePathFrom (folder));
        // A case-sensitive sort gives a fixed order for comparing against expected arrays.
        paths.sort (false);
        return paths;
    }

    /** Saves and returns the trace and the outcome. */
    std::pair<juce::String, juce::Result> saveToDisk (const juce::String& name, const juce::String& category,
                                                      const GrooveTemplate& groove)
    {
        // Standard output is captured only while the save runs; finish() returns the captured
        // text.
        StdoutCapture capture;
        const auto result = CustomGrooveSaver::saveGrooveToDisk (name, category, groove);
        return { capture.finish(), result };
    }
}

TEST (CustomGrooveSaver, WritesTheUserDocumentIntoTheCategorysFolder)
{
    ScratchHome home;
    GrooveTemplate groove;
    shapeAsTriplets (groove);

    // The file name comes from the groove name: the spaces, the colon and the question mark each
    // become '_', which gives My_Groove__take_2_.
    const auto [trace, result] = saveToDisk ("My Groove: take 2?", "Funk", groove);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto file = presetsRoot().getChildFile ("User/Funk/My_Groove__take_2_.groove");
    ASSERT_TRUE (file.existsAsFile());

    // Byte for byte the document of a user save, written the way every preset is.
    const auto reference = home.temp().getChildFile ("reference.groove");
    // The reference is written to the scratch temp folder, outside the presets root, so the later
    // file listing still finds only the one saved preset.
    ASSERT_TRUE (GroovePresetFormat::writeDocument (*GroovePresetFormat::createUserDocument (groove, "My Groove: take 2?", "Funk"),
                                                    reference));
    juce::MemoryBlock written, expected;
    ASSERT_TRUE (file.loadFileAsData (written));
    ASSERT_TRUE (reference.loadFileAsData (expected));
    EXPECT_EQ (written, expected);

    const auto document = GroovePresetFormat::readDocumentFile (file);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getStringAttribute ("name"), "My Groove: take 2?");
    EXPECT_EQ (document->getStringAttribute ("category"), "Funk");
    EXPECT_EQ (document->getStringAttribute ("author"), "User");
    EXPECT_EQ (document->getChildByName ("Timing")->getStringAttribute ("timingDivision"), "27");
    EXPECT_EQ (document->getChildByName ("Parameters")->getStringAttribute ("activeSteps"), "48");

    // The first save into an empty home creates User and then User/Funk, and announces each once
    // before the success line.
    EXPECT_EQ (trace, "Saving groove to persistent storage: 'My Groove: take 2?' in category 'Funk'\n"
                      "Created presets directory: " + presetsRoot().getChildFile ("User").getFullPathName() + "\n"
                      "Created category directory: " + presetsRoot().getChildFile ("User/Funk").getFullPathName() + "\n"
                      "SUCCESS: Saved groove to: " + file.getFullPathName() + "\n");

    // Existing folders are not announced; the file is replaced.
    groove.setStepVelocity (0, 1.0f);
    const auto [again, resultAgain] = saveToDisk ("My Groove: take 2?", "Funk", groove);
    EXPECT_TRUE (resultAgain.wasOk());
    EXPECT_FALSE (again.contains ("Created"));
    // The listing still holds a single file, because the second save overwrote the first under the
    // same name.
    EXPECT_EQ (grooveFilesBelow (presetsRoot()), juce::StringArray ("User/Funk/My_Groove__take_2_.groove"));
    // Step 0 is the first child of Timing, so this value shows that the new velocity reached the
    // file.
    EXPECT_EQ (GroovePresetFormat::readDocumentFile (file)->getChildByName ("Timing")->getChildElement (0)
                   ->getDoubleAttribute ("velocity"), 1.0);
}

TEST (CustomGrooveSaver, ChoosesTheFolderFromTheCategory)
{
    struct Case
    {
        const char* name;
        const char* category;
        const char* file; // relative to the presets folder
    };
    // Each of the factory spellings shown, in any of the cases used, lands in Factory/Hybrid. An
    // empty category writes straight into User, and an empty name becomes Untitled. Slashes,
    // backslashes, colon, asterisk, question mark, quotes, angle brackets, bar and space become
    // '_', while dots and tildes stay, so '../../x' becomes the single folder '.._.._x'.
    const Case cases[] = {
        { "Tight", "factory presets", "Factory/Hybrid/Tight.groove" },
        { "Tight", "HYBRID", "Factory/Hybrid/Tight.groove" },
        { "Tight", "Factory", "Factory/Hybrid/Tight.groove" },
        { "Tight", "", "User/Tight.groove" },
        { "", "Funk", "User/Funk/Untitled.groove" },
        { "a/b\\c:d*e?f\"g<h>i|j k", "Soul", "User/Soul/a_b_c_d_e_f_g_h_i_j_k.groove" },
        { "../../escape", "Funk", "User/Funk/.._.._escape.groove" },
        { "~", "Funk", "User/Funk/~.groove" },
        { "Tight", "../../x", "User/.._.._x/Tight.groove" },
        { "Tight", "/etc", "User/_etc/Tight.groove" },
        { "Tight", "~", "User/~/Tight.groove" },
        { "Tight", "~root", "User/~root/Tight.groove" },
        { "Tight", "C:\\Temp", "User/C__Temp/Tight.groove" },
        { "Tight", ".x.", "User/.x./Tight.groove" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " in " + c.category);
        // A fresh scratch home for each case keeps files from earlier cases out of the listings
        // below.
        ScratchHome home;
        GrooveTemplate groove;
        const auto [trace, result] = saveToDisk (c.name, c.category, groove);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();

        // Nothing was written anywhere but in the one file.
        EXPECT_EQ (grooveFilesBelow (home.home()), juce::StringArray (presetsRoot().getChildFile (c.file).getRelativePathFrom (home.home())));
        EXPECT_EQ (grooveFilesBelow (home.temp()), juce::StringArray());

        const auto document = GroovePresetFormat::readDocumentFile (presetsRoot().getChildFile (c.file));
        ASSERT_NE (document, nullptr);
        // The document keeps the category exactly as given. For example, 'C:\Temp' is stored as
        // is, even though its folder is C__Temp.
        EXPECT_EQ (document->getStringAttribute ("category"), c.category);
        // An empty name is stored as Untitled inside the document as well.
        EXPECT_EQ (document->getStringAttribute ("name"), juce::String (c.name).isEmpty() ? "Untitled" : c.name);
    }
}

TEST (CustomGrooveSaver, RefusesCategoriesThatNameNoFolder)
{
    // Dots alone name the folder itself, its parent, or a folder no listing shows.
    for (const auto* category : { ".", "..", "..." })
    {
        SCOPED_TRACE (category);
        ScratchHome home;
        GrooveTemplate groove;
        const auto [trace, result] = saveToDisk ("Tight", category, groove);

        // The refusal is both returned and printed with an ERROR prefix, and no groove file
        // appears anywhere in the home.
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), "The category '" + juce::String (category) + "' cannot be used as a folder name");
        EXPECT_TRUE (trace.contains ("ERROR: The category '" + juce::String (category) + "' cannot be used as a folder name\n"));
        EXPECT_EQ (grooveFilesBelow (home.home()), juce::StringArray());
    }
}

TEST (CustomGrooveSaver, ReportsFoldersAndFilesThatCannotBeMade)
{
    struct Case
    {
        const char* what;
        const char* blocked;  // made a plain file, relative to the presets folder
        bool asFolder;        // made a folder holding a file instead
        // This is the prefix the saver prints when that stage fails; the full path follows it.
        const char* logged;
    };
    const Case cases[] = {
        { "store folder", "User", false, "ERROR: Failed to create presets directory: " },
        { "category folder", "User/Funk", false, "ERROR: Failed to create category directory: " },
        { "preset file", "User/Funk/Tight.groove", true, "ERROR: Failed to write preset file: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchHome home;
        const auto blocked = presetsRoot().getChildFile (c.blocked);
        // The parent must exist so the blocker can be made at the exact path the saver needs.
        ASSERT_TRUE (blocked.getParentDirectory().createDirectory());
        // A plain file where a folder is wanted, or a folder holding a file where the preset file
        // goes, makes that stage fail.
        ASSERT_TRUE (c.asFolder ? blocked.getChildFile ("inside").create().wasOk()
                                : blocked.replaceWithText ("in the way"));

        GrooveTemplate groove;
        const auto [trace, result] = saveToDisk ("Tight", "Funk", groove);
        EXPECT_TRUE (result.failed());
        // Every failure names the blocked path in the returned message.
        EXPECT_TRUE (result.getErrorMessage().contains (blocked.getFullPathName())) << result.getErrorMessage();
        EXPECT_TRUE (trace.contains (c.logged)) << trace;
        EXPECT_FALSE (trace.contains ("SUCCESS"));
    }
}

//==============================================================================
TEST (CustomGrooveSaver, SavesIntoTheLibraryThenTheDiskThenNotifies)
{
    EmptyTemplateLibrary library;
    GrooveTemplate groove;
    shapeAsTriplets (groove);

    juce::StringArray order;
    // This records the library's change callback in the same list as the saver's callback, so
    // their order can be compared.
    library->onLibraryChanged = [&] { order.add ("library changed"); };
    StdoutCapture capture;
    CustomGrooveSaver::saveCustomGroove (*library, "Tight", "Funk", groove, [&]
    {
        // The callback checks the disk from inside, which shows the file is already written when
        // the notice runs.
        order.add ("notified, file " + juce::String (presetsRoot().getChildFile ("User/Funk/Tight.groove").existsAsFile() ? "written" : "missing"));
    });
    const auto trace = capture.finish();

    EXPECT_EQ (order, juce::StringArray ("library changed", "notified, file written"));
    // The library key joins the category and the name with ' - '.
    const auto* stored = library->findTemplate ("Funk - Tight");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getName(), "Funk - Tight");
    EXPECT_EQ (stored->getTimingDivision(), Swingloom::Polyrhythm3Over2);
    EXPECT_EQ (stored->stepTimings, groove.stepTimings);

    EXPECT_TRUE (trace.startsWith ("TactwrightAudioProcessor::saveCustomGroove: 'Tight' in 'Funk'\n"));
    EXPECT_TRUE (trace.endsWith ("SUCCESS: Custom groove saved successfully: 'Funk - Tight'\n"));
    // An empty name falls back to Untitled in the key too: ('', 'Funk') gives 'Funk - Untitled'.
    EXPECT_EQ (GroovePresetFormat::libraryKey ("", "Funk"), "Funk - Untitled");
}

TEST (CustomGrooveSaver, AFileThatCannotBeWrittenIsReportedAfterTheLibraryCopyAndTheNotice)
{
    EmptyTemplateLibrary library;
    GrooveTemplate groove;
    const auto blocked = presetsRoot().getChildFile ("User/Funk");
    // A plain file at User/Funk makes creating the category folder fail.
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));

    int notices = 0;
    StdoutCapture capture;
    try
    {
        // The library keeps its copy and the callback still runs once. The disk failure then
        // surfaces as std::runtime_error naming the blocked folder.
        CustomGrooveSaver::saveCustomGroove (*library, "Tight", "Funk", groove, [&] { ++notices; });
        ADD_FAILURE() << "the failed write was not reported";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_TRUE (juce::String (e.what()).startsWith ("Could not create the folder " + blocked.getFullPathName()));
    }
    const auto trace = capture.finish();

    EXPECT_EQ (notices, 1);
    EXPECT_NE (library->findTemplate ("Funk - Tight"), nullptr);
    EXPECT_TRUE (trace.contains ("ERROR: Failed to create category directory: "));
    EXPECT_TRUE (trace.contains ("ERROR saving custom groove: Could not create the folder "));
    EXPECT_FALSE (trace.contains ("SUCCESS"));
}

TEST (CustomGrooveSaver, OtherExceptionsPassOnAsStandardExceptions)
{
    EmptyTemplateLibrary library;
    GrooveTemplate groove;

    StdoutCapture capture;
    // A std::exception thrown by the callback is logged with its what() text and passes on with
    // its own type.
    EXPECT_THROW (CustomGrooveSaver::saveCustomGroove (*library, "Tight", "Funk", groove, [] { throw std::logic_error ("boom"); }),
                  std::logic_error);
    try
    {
        // A throw of a non-standard type is logged as unknown and replaced by std::runtime_error
        // with a fixed message.
        CustomGrooveSaver::saveCustomGroove (*library, "Tight", "Funk", groove, [] { throw 42; });
        ADD_FAILURE() << "nothing was thrown";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Unknown error saving custom groove");
    }
    const auto trace = capture.finish();

    EXPECT_TRUE (trace.contains ("ERROR saving custom groove: boom\n"));
    EXPECT_TRUE (trace.contains ("UNKNOWN ERROR saving custom groove\n"));
}

TEST (CustomGrooveSaver, ANewLibraryFindsTheSavedGrooveOnItsOwnGrid)
{
    EmptyTemplateLibrary library;
    GrooveTemplate edited;
    shapeAsTriplets (edited);

    // The editor saves a copy of the groove it edits.
    const auto copy = edited.clone();
    copy->setCategory ("Funk");
    CustomGrooveSaver::saveCustomGroove (*library, "Tight", "Funk", *copy, {});
    // The empty category argument, not the copy's 'Funk', decides the key: '' + ' - ' + 'Loose'
    // gives ' - Loose'.
    CustomGrooveSaver::saveCustomGroove (*library, "Loose", "", *copy, {});

    // Under the keys the save gave them.
    const TemplateLibrary restarted;
    const auto names = snapshotOf (restarted);
    ASSERT_EQ (names.count ("Funk - Tight"), 1u);
    ASSERT_EQ (names.count (" - Loose"), 1u);

    const auto& tight = *restarted.findTemplate ("Funk - Tight");
    // The fields are read directly below, so the template's lock is held while reading them.
    const juce::ScopedLock sl (tight.getLock());
    EXPECT_EQ (tight.category, "Funk");
    EXPECT_EQ (tight.timingDivision, Swingloom::Polyrhythm3Over2);
    EXPECT_EQ (tight.numSteps, 12);
    EXPECT_EQ (tight.numBars, 4);
    EXPECT_EQ (tight.activeStepCount, 48);
    EXPECT_EQ (tight.stepVelocities, edited.stepVelocities);
    EXPECT_EQ (tight.stepTimings, edited.stepTimings);

    // Once reloaded, the groove saved with an empty category reports 'User Creations', while its
    // key keeps the empty category.
    EXPECT_EQ (restarted.findTemplate (" - Loose")->getCategory(), "User Creations");
}

TEST (CustomGrooveSaver, ASavedGrooveHasOneKeyInEverySessionAndSavingItAgainReplacesIt)
{
    EmptyTemplateLibrary library; // and the preset store of its scratch home
    GrooveTemplate groove;
    shapeAsTriplets (groove);
    CustomGrooveSaver::saveCustomGroove (*library, "Late Night", "Custom", groove, {});
    ASSERT_EQ (library->getTemplateNames(), juce::StringArray ("Custom - Late Night"));

    // The next session: the same key, and no second one for the same file.
    TemplateLibrary next;
    const auto savedKeys = [&next] { return next.getTemplateNames(); };
    EXPECT_EQ (savedKeys(), juce::StringArray ("Custom - Late Night"));
    // Lookup goes by the full key only, so the bare name finds nothing.
    EXPECT_EQ (next.findTemplate ("Late Night"), nullptr);
    ASSERT_NE (next.findTemplate ("Custom - Late Night"), nullptr);
    EXPECT_EQ (next.findTemplate ("Custom - Late Night")->getCategory(), "Custom");

    // Saving it again there replaces it, in the library and on disk.
    groove.setStepVelocity (0, 1.0f);
    CustomGrooveSaver::saveCustomGroove (next, "Late Night", "Custom", groove, {});
    EXPECT_EQ (savedKeys(), juce::StringArray ("Custom - Late Night"));
    // Only one file remains under User, because the second save overwrote
    // Custom/Late_Night.groove.
    EXPECT_EQ (grooveFilesBelow (presetsRoot().getChildFile ("User")), juce::StringArray ("Custom/Late_Night.groove"));
    const TemplateLibrary third;
    ASSERT_NE (third.findTemplate ("Custom - Late Night"), nullptr);
    // A third library reads the new step 0 velocity back from disk, so the replacement reached the
    // file.
    EXPECT_FLOAT_EQ (third.findTemplate ("Custom - Late Night")->getStepVelocity (0), 1.0f);
}
