// The file drop zone: which drags it takes, what a drop delivers and in what
// order, the paths it refuses, and its two looks.
#include "widgets/FileDropZone.h"
#include "widgets/Theme.h"

#include "model/LoggerCapture.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

TEST (FileDropZone, TakesADragWhenOnePathHasAMidiOrAudioExtensionInAnyCase)
{
    struct Case
    {
        juce::StringArray paths;
        bool accepted;
    };
    // Accepted extensions are .mid, .midi, .wav, .aiff and .flac, in any case. Only the last
    // extension counts, so groove.mid.txt is refused. .aif and .mp3 are refused, as are a bare
    // "mid" and an empty list. One acceptable path among others is enough.
    const Case cases[] = {
        { { "/a/groove.mid" }, true },
        { { "/a/GROOVE.MID" }, true },
        { { "/a/groove.Midi" }, true },
        { { "/a/loop.wav" }, true },
        { { "/a/loop.AIFF" }, true },
        { { "/a/loop.flac" }, true },
        { { "/a/loop.mp3" }, false },
        { { "/a/notes.txt" }, false },
        { { "/a/loop.aif" }, false },
        { { "/a/groove.mid.txt" }, false },
        { { "/a/mid" }, false },
        { {}, false },
        { { "/a/notes.txt", "/a/groove.mid" }, true },
        { { "/a/loop.mp3", "/a/readme" }, false },
    };
    FileDropZone zone;
    for (const auto& c : cases)
        EXPECT_EQ (zone.isInterestedInFileDrag (c.paths), c.accepted) << c.paths.joinIntoString (", ");
}

TEST (FileDropZone, TellsMidiFilesFromAudioFilesByExtension)
{
    // Kind follows the same extension rules as acceptance, and anything else maps to other.
    const std::pair<const char*, DroppedFileKind> cases[] = {
        { "/a/groove.MID", DroppedFileKind::midi }, { "/a/groove.midi", DroppedFileKind::midi },
        { "/a/loop.Wav", DroppedFileKind::audio },  { "/a/loop.aiff", DroppedFileKind::audio },
        { "/a/loop.FLAC", DroppedFileKind::audio }, { "/a/loop.mp3", DroppedFileKind::other },
        { "/a/groove.mid.txt", DroppedFileKind::other }, { "/a/midi", DroppedFileKind::other },
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ (getDroppedFileKind (path), kind) << path;
}

TEST (FileDropZone, DeliversEveryExistingFileInTheDroppedOrderAndRefusesTheRest)
{
    ScratchHome home;
    const auto folder = home.temp();
    const auto midi = folder.getChildFile ("groove.MID");
    const auto text = folder.getChildFile ("notes.txt");
    const auto audio = folder.getChildFile ("loop.wav");
    for (const auto& file : { midi, text, audio })
        ASSERT_TRUE (file.replaceWithText ("x"));
    const auto folderNamedLikeMidi = folder.getChildFile ("folder.mid");
    ASSERT_TRUE (folderNamedLikeMidi.createDirectory());

    FileDropZone zone;
    juce::StringArray delivered;
    // Delivery follows the dropped order, and the callback runs once for each file that is handed
    // on.
    zone.onFileDropped = [&] (const juce::File& file)
    {
        EXPECT_FALSE (zone.isShowingDragOver()) << "the zone looks idle before the first file is handed on";
        delivered.add (file.getFullPathName());
    };

    // notes.txt is delivered, since it exists as a file, even though its extension would not make
    // the zone accept a drag. A missing file, a directory named .mid, the relative paths, the "~/"
    // path and the empty string are all refused.
    const juce::StringArray dropped {
        text.getFullPathName(),
        folder.getChildFile ("missing.mid").getFullPathName(),
        midi.getFullPathName(),
        folderNamedLikeMidi.getFullPathName(),
        "relative/groove.mid",
        "groove.mid",
        "~/groove.mid",
        "",
        audio.getFullPathName(),
    };
    // The drop as a whole is accepted because groove.MID is among its paths.
    ASSERT_TRUE (zone.isInterestedInFileDrag (dropped));

    LoggerCapture log;
    zone.fileDragEnter (dropped, 10, 10);
    EXPECT_TRUE (zone.isShowingDragOver());
    zone.filesDropped (dropped, 10, 10);

    // Only text, midi and audio come through, in the order they were dropped.
    EXPECT_EQ (delivered, juce::StringArray (text.getFullPathName(), midi.getFullPathName(), audio.getFullPathName()));
    EXPECT_FALSE (zone.isShowingDragOver());

    const auto& lines = log.getLines();
    // The log has exactly one line per dropped path, in the same order, marked as valid or
    // invalid.
    ASSERT_EQ (lines.size(), dropped.size());
    for (int i = 0; i < dropped.size(); ++i)
    {
        const bool valid = delivered.contains (dropped[i]);
        EXPECT_EQ (lines[i], (valid ? "FileDropZone: File dropped: " : "FileDropZone: Invalid file dropped: ") + dropped[i]);
    }
}

TEST (FileDropZone, WithoutACallbackFilesAreOnlyLogged)
{
    ScratchHome home;
    const auto midi = home.temp().getChildFile ("groove.mid");
    ASSERT_TRUE (midi.replaceWithText ("x"));

    FileDropZone zone;
    LoggerCapture log;
    // With no onFileDropped set, the drop still validates and logs each file, and nothing else
    // happens.
    zone.filesDropped ({ midi.getFullPathName() }, 0, 0);
    EXPECT_EQ (log.getLines(), juce::StringArray ("FileDropZone: File dropped: " + midi.getFullPathName()));
}

TEST (FileDropZone, LightsUpWhileAnAcceptedDragHovers)
{
    FileDropZone zone;
    const auto backdrop = juce::Colour (0xff303030);
    // The size the main panel gives it.
    const auto idle = renderOn (zone, backdrop, 451, 110);
    // Clear of the text and the chevron.
    EXPECT_TRUE (pixelNear (idle, 6, 55, backdrop.overlaidWith (ThemeColours::background.withAlpha ((juce::uint8) 5))));

    zone.fileDragEnter ({ "/a/groove.mid" }, 5, 5);
    zone.fileDragMove ({ "/a/groove.mid" }, 50, 5);
    const auto hover = renderOn (zone, backdrop, 451, 110);
    // While hovering, a surface fill and then a cyan fill, both at alpha 26, cover that pixel.
    EXPECT_TRUE (pixelNear (hover, 6, 55, backdrop.overlaidWith (ThemeColours::surface.withAlpha ((juce::uint8) 26))
                                             .overlaidWith (ThemeColours::electricCyan.withAlpha ((juce::uint8) 26))));

    zone.fileDragExit ({ "/a/groove.mid" });
    EXPECT_FALSE (zone.isShowingDragOver());
    // After the drag leaves, the render must match the idle one exactly, with zero differing
    // pixels.
    EXPECT_EQ (countDifferingPixels (idle, renderOn (zone, backdrop, 451, 110), 0), 0);
}

TEST (FileDropZoneGeometry, TheChevronSitsAboveTheCentreAndNeverRunsLongerThanFifteen)
{
    const auto layout = getFileDropZoneLayout (200, 60);
    // The text area is inset 10 on every side, the hover outline 1 and the hover fill 2.
    EXPECT_EQ (layout.textArea, juce::Rectangle<float> (10, 10, 180, 40));
    EXPECT_EQ (layout.hoverOutline, juce::Rectangle<float> (1, 1, 198, 58));
    EXPECT_EQ (layout.hoverFill, juce::Rectangle<float> (2, 2, 196, 56));
    // The chevron is centred on x 100, 5 px to either side, and runs from y 18 down to its tip at
    // 33, 15 px long.
    EXPECT_EQ (layout.chevron[0], juce::Point<float> (95, 18));
    EXPECT_EQ (layout.chevron[1], juce::Point<float> (100, 33));
    EXPECT_EQ (layout.chevron[2], juce::Point<float> (105, 18));

    const auto small = getFileDropZoneLayout (100, 20);
    // At 100 × 20 the tip lands at (50, 14).
    EXPECT_EQ (small.chevron[1], juce::Point<float> (50, 14));
    // At 6 × 6 a 10 px inset leaves no text area.
    EXPECT_TRUE (getFileDropZoneLayout (6, 6).textArea.isEmpty());
}
