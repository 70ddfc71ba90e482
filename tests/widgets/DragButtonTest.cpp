// The MIDI drag-out button: one export per press, the drag threshold, the
// warning when there is nothing to export, the life of every file it writes
// (also when the button is gone) and its face. The operating system's drag,
// the warning box and the ten-second delay are replaced through its services.
#include "widgets/DragButton.h"
#include "widgets/Theme.h"

#include "model/LoggerCapture.h"
#include "processor/FakeMidiOutput.h"
#include "processor/MidiFileExport.h"
#include "processor/TactwrightAudioProcessor.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    constexpr int lifetimeMs = 40;

    /** Services that write real files into a scratch folder and record the rest. */
    struct FakeWorld
    {
        // Scratch directory for every exported file; the constructor creates it so that the first
        // export can write there.
        juce::File folder;
        // Counts each exportMidiFile call, failing ones included, and numbers the file names with
        // it: the third export writes export3.mid.
        int exports = 0;
        // When set, exportMidiFile writes nothing and returns an empty path, which the button
        // takes as nothing to export.
        bool exportFails = false;
        // The result startFileDrag reports back, so a test can make the system drag fail.
        bool dragStarts = true;
        juce::StringArray written;
        // One entry per startFileDrag call, with the files offered and the component given as the
        // drag source.
        std::vector<std::pair<juce::StringArray, juce::Component*>> drags;
        // Each showWarning call, kept as "title: message" so one string comparison checks both
        // parts.
        juce::StringArray warnings;

        explicit FakeWorld (juce::File f) : folder (std::move (f)) { folder.createDirectory(); }

        // The callbacks capture this, so the FakeWorld must outlive any button holding them. In
        // the fixture that holds, because world is declared before button and is destroyed after
        // it.
        DragButton::Services services()
        {
            DragButton::Services s;
            s.exportMidiFile = [this]
            {
                ++exports;
                if (exportFails)
                    return juce::String();
                const auto file = folder.getChildFile ("export" + juce::String (exports) + ".mid");
                // Any content will do, because the cleanup checks only whether the file exists.
                file.replaceWithText ("MThd");
                // The full path is recorded so that tests can find each file again and wait for
                // its deletion.
                written.add (file.getFullPathName());
                return file.getFullPathName();
            };
            s.startFileDrag = [this] (const juce::StringArray& files, juce::Component& source)
            {
                drags.emplace_back (files, &source);
                return dragStarts;
            };
            s.showWarning = [this] (const juce::String& title, const juce::String& message)
            {
                warnings.add (title + ": " + message);
            };
            s.tempFileLifetimeMs = lifetimeMs;
            return s;
        }
    };

    class DragButtonTest : public ::testing::Test
    {
    protected:
        // Installs the fake services before any test sends a mouse event, so no real export, drag
        // or warning box is ever reached.
        DragButtonTest() { button->setServices (world.services()); }

        static bool exists (const juce::String& path) { return juce::File (path).existsAsFile(); }

        // True once the path no longer exists while messages are pumped. False if 2000 ms pass
        // first, so a deletion that never runs fails the check and does not hang the test.
        bool deletedAfterPumping (const juce::String& path)
        {
            return pumpMessagesUntil ([&] { return ! exists (path); }, 2000);
        }

        // Declaration order matters: world's folder lies under home's temp folder, and button is
        // destroyed first, before the world whose callbacks it holds.
        ScratchHome home;
        FakeWorld world { home.temp().getChildFile ("exports") };
        // Built with no processor; every export comes from the fake services.
        std::unique_ptr<DragButton> button = std::make_unique<DragButton> (nullptr);
    };
}

// At 120 × 35 the 22-wide icon ends 10 px from the right edge (88 + 22 = 110). The text runs from
// x 10 to the icon (10 + 78 = 88). The drag halo reaches 3 px past every side.
TEST (DragButtonGeometry, TextAndIconShareTheFaceInsideItsMargins)
{
    const auto layout = getDragButtonLayout (120, 35);
    EXPECT_EQ (layout.face, juce::Rectangle<float> (0, 0, 120, 35));
    EXPECT_EQ (layout.iconArea, juce::Rectangle<float> (88, 0, 22, 35));
    EXPECT_EQ (layout.textArea, juce::Rectangle<float> (10, 0, 78, 35));
    EXPECT_EQ (layout.dragHalo, juce::Rectangle<float> (-3, -3, 126, 41));

    // At width 30 the icon shrinks to 10 and no width is left for text.
    const auto narrow = getDragButtonLayout (30, 20);
    EXPECT_EQ (narrow.iconArea.getWidth(), 10.0f);
    EXPECT_EQ (narrow.textArea.getWidth(), 0.0f);

    // Inner area (90, 2, 18, 31): centre (99, 17.5), s = 18.6.
    const auto icon = getExportIconShape (layout.iconArea);
    EXPECT_FLOAT_EQ (icon.shaft.getStartX(), 90.0f);
    // The shaft ends at 99 + 3.72 = 102.72 and the head tip at 99 + 9.3 = 108.3. The head's top
    // and bottom lie 5.58 above and below 17.5.
    EXPECT_FLOAT_EQ (icon.shaft.getEndX(), 99.0f + 0.2f * 18.6f);
    EXPECT_FLOAT_EQ (icon.headTip.x, 99.0f + 0.5f * 18.6f);
    EXPECT_FLOAT_EQ (icon.headTop.y, 17.5f - 0.3f * 18.6f);
    EXPECT_FLOAT_EQ (icon.headBottom.y, 17.5f + 0.3f * 18.6f);
}

TEST_F (DragButtonTest, IsBuiltAsTheMainPanelExpectsIt)
{
    // The main panel expects this name and text, and a 120 × 35 size. A click must not take the
    // keyboard focus.
    EXPECT_EQ (button->getName(), "MIDI_Export");
    EXPECT_EQ (button->getButtonText(), "MIDI_Export");
    EXPECT_EQ (button->getBounds().getWidth(), 120);
    EXPECT_EQ (button->getBounds().getHeight(), 35);
    EXPECT_FALSE (button->getMouseClickGrabsKeyboardFocus());
}

TEST_F (DragButtonTest, AClickWritesOneFileAndDeletesItAfterTheDelay)
{
    StdoutCapture capture;
    // The press alone exports; the release with no movement turns it into a plain click.
    click (*button, { 20.0f, 10.0f });

    ASSERT_EQ (world.exports, 1);
    const auto path = world.written[0];
    EXPECT_TRUE (exists (path)) << "kept for the drop target until the delay has passed";
    // An empty prepared path after release means the button has handed the file to the delayed
    // deletion.
    EXPECT_TRUE (button->getPreparedFilePath().isEmpty());
    EXPECT_TRUE (world.drags.empty());
    EXPECT_TRUE (deletedAfterPumping (path));

    const auto output = capture.finish();
    EXPECT_TRUE (output.contains ("DragButton: MIDI file pre-created: " + path));
    EXPECT_TRUE (output.contains ("DragButton: Click without drag - cleaning up pre-created file"));
    EXPECT_TRUE (output.contains ("DragButton: Cleaned up temp file: " + path));
}

TEST_F (DragButtonTest, ADragStartsBeyondFivePixelsOnceWithTheButtonAsItsSource)
{
    struct Case
    {
        juce::Point<float> to;
        bool starts;
    };
    // Distances rounded to whole pixels: 5 does not start, 6 does.
    const Case cases[] = {
        { { 25.0f, 10.0f }, false }, { { 23.0f, 14.0f }, false }, { { 20.0f, 15.4f }, false },
        { { 26.0f, 10.0f }, true },  { { 20.0f, 15.6f }, true },  { { 24.0f, 14.0f }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to.toString());
        // Only the drags are cleared. Exports keep counting across cases, which the final check
        // relies on.
        world.drags.clear();
        // The press exports a new file at once, before any movement.
        MouseGesture gesture (*button, { 20.0f, 10.0f });
        gesture.dragTo (c.to);
        EXPECT_EQ (world.drags.size(), c.starts ? 1u : 0u);
        EXPECT_EQ (button->isDragInProgress(), c.starts);

        // Later drag events of the same press start nothing more.
        gesture.dragTo ({ 80.0f, 30.0f }).dragTo ({ 120.0f, 60.0f });
        ASSERT_EQ (world.drags.size(), 1u);
        // The drag offers only the file this press wrote, the last one written.
        EXPECT_EQ (world.drags[0].first, juce::StringArray (world.written.strings.getLast()));
        EXPECT_EQ (world.drags[0].second, button.get());
        gesture.release();
        EXPECT_FALSE (button->isDragInProgress());
    }
    // One export per press and none per drag event: six cases, six files.
    EXPECT_EQ (world.exports, (int) std::size (cases));
}

TEST_F (DragButtonTest, AFailedExternalDragIsReportedAsAFailure)
{
    // The same press and drag are run once with the system drag succeeding and once with it
    // failing. Only the final log line differs between the two.
    for (const bool starts : { true, false })
    {
        world.dragStarts = starts;
        StdoutCapture capture;
        MouseGesture (*button, { 20.0f, 10.0f }).dragTo ({ 60.0f, 10.0f }).release();
        const auto output = capture.finish();

        EXPECT_TRUE (output.contains ("DragButton: Using self as drag container"));
        EXPECT_EQ (output.contains ("DragButton: External drag initiated with MIDI file"), starts);
        EXPECT_EQ (output.contains ("ERROR: DragButton: External drag could not be started"), ! starts);
        EXPECT_TRUE (output.contains ("DragButton: Drag operation ended"));
    }
    // Either way the file goes after the delay.
    for (const auto& path : world.written)
        EXPECT_TRUE (deletedAfterPumping (path)) << path;
}

// (24, 10) is 4 px from the press, under the threshold, so no warning yet. The ten later steps are
// all beyond it, yet only the first may warn.
TEST_F (DragButtonTest, NothingToExportWarnsOncePerPressAtTheFirstDragBeyondTheThreshold)
{
    world.exportFails = true;
    StdoutCapture capture;

    MouseGesture gesture (*button, { 20.0f, 10.0f });
    gesture.dragTo ({ 24.0f, 10.0f });
    EXPECT_TRUE (world.warnings.isEmpty());
    gesture.dragInSteps ({ 120.0f, 40.0f }, 10);
    gesture.release();

    EXPECT_EQ (world.warnings, juce::StringArray ("Export Failed: No groove available to export. "
                                                  "Please load or create a groove first."));
    // With no file exported there is nothing to drag, so startFileDrag is never called.
    EXPECT_TRUE (world.drags.empty());
    EXPECT_FALSE (button->isDragInProgress());
    const auto output = capture.finish();
    EXPECT_TRUE (output.contains ("DragButton: Failed to pre-create MIDI file - no valid groove template"));

    // A click shows nothing; the next press that drags warns again.
    click (*button, { 20.0f, 10.0f });
    EXPECT_EQ (world.warnings.size(), 1);
    MouseGesture (*button, { 20.0f, 10.0f }).dragTo ({ 40.0f, 10.0f }).release();
    EXPECT_EQ (world.warnings.size(), 2);
}

TEST_F (DragButtonTest, AFileDeletedBeforeTheDragIsForgottenAndNoDragStarts)
{
    MouseGesture gesture (*button, { 20.0f, 10.0f });
    // The press has already written the file; deleting it here makes it vanish between press and
    // drag.
    ASSERT_TRUE (juce::File (world.written[0]).deleteFile());

    gesture.dragTo ({ 40.0f, 10.0f });
    EXPECT_TRUE (world.drags.empty());
    EXPECT_TRUE (world.warnings.isEmpty());
    // The button checks the file still exists when the drag would start, and forgets the path when
    // it does not. It stays silent: no drag and no warning.
    EXPECT_TRUE (button->getPreparedFilePath().isEmpty());
    EXPECT_FALSE (button->isDragInProgress());
    gesture.release();
}

TEST_F (DragButtonTest, APressWithoutReleaseHandsItsFileToTheDeletionWhenTheNextPressComes)
{
    // A press whose release never arrives still holds its file.
    sendMouseDown (*button, { 20.0f, 10.0f });
    ASSERT_EQ (world.written.size(), 1);
    click (*button, { 20.0f, 10.0f });
    ASSERT_EQ (world.written.size(), 2);

    // Both files must go: the first is handed to the deletion by the second press, the second by
    // its own release.
    EXPECT_TRUE (deletedAfterPumping (world.written[0]));
    EXPECT_TRUE (deletedAfterPumping (world.written[1]));
}

TEST_F (DragButtonTest, FilesAreDeletedOnTimeAfterTheButtonIsGone)
{
    // One released (its deletion already scheduled), one still held by a press.
    click (*button, { 20.0f, 10.0f });
    sendMouseDown (*button, { 20.0f, 10.0f });
    ASSERT_EQ (world.written.size(), 2);
    // Destroying the button must neither delete the files at once nor cancel their deletion. The
    // still-pressed file is scheduled along with the other.
    button.reset();

    EXPECT_TRUE (exists (world.written[0]));
    EXPECT_TRUE (exists (world.written[1]));
    EXPECT_TRUE (deletedAfterPumping (world.written[0]));
    EXPECT_TRUE (deletedAfterPumping (world.written[1]));
}

TEST_F (DragButtonTest, ADisabledButtonExportsNothing)
{
    // The log is read from the Logger here, not from stdout.
    LoggerCapture log;
    button->setEnabled (false);
    MouseGesture (*button, { 20.0f, 10.0f }).dragTo ({ 60.0f, 10.0f }).release();

    // A disabled button refuses the press before any export, so it writes no file and has nothing
    // to drag or warn about.
    EXPECT_EQ (world.exports, 0);
    EXPECT_TRUE (world.drags.empty());
    EXPECT_TRUE (world.warnings.isEmpty());
    EXPECT_TRUE (log.getLines().contains ("DragButton: Button is disabled"));
}

TEST (DragButtonWithProcessor, APressWritesTheGrooveIntoTheUsersExportFolderAndTheReleaseDeletesIt)
{
    ScratchHome home;
    TactwrightAudioProcessor processor { std::make_unique<FakeMidiOutputDevices>() };
    DragButton button (&processor);
    // The real export and drag services are kept and only the delay is shortened, so the press
    // goes through the processor's real MIDI export.
    auto services = button.getServices();
    services.tempFileLifetimeMs = lifetimeMs;
    button.setServices (services);

    sendMouseDown (button, { 20.0f, 10.0f });
    const juce::File file (button.getPreparedFilePath());
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.getFileName().startsWith ("Swingloom_Export_"));
    EXPECT_TRUE (file.hasFileExtension (".mid"));
    EXPECT_EQ (file.getParentDirectory(), MidiFileExport::getExportFolder());

    juce::FileInputStream stream (file);
    juce::MidiFile midi;
    // The file must parse as a MIDI file with at least one track, unlike the placeholder files the
    // fake world writes.
    EXPECT_TRUE (midi.readFrom (stream));
    EXPECT_GT (midi.getNumTracks(), 0);

    sendMouseUp (button, { 20.0f, 10.0f });
    // The release comes without movement, so it counts as a click and the file is deleted after
    // the short delay.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! file.exists(); }, 2000));
}

TEST_F (DragButtonTest, TheFaceShowsNormalDraggingAndDisabled)
{
    const auto backdrop = juce::Colour (0xff202020);
    const auto normal = renderOn (*button, backdrop, 120, 35);
    // Left of the text, inside the face.
    EXPECT_TRUE (pixelNear (normal, 5, 17, backdrop.overlaidWith (ThemeColours::surface.withAlpha ((juce::uint8) 20))));

    MouseGesture gesture (*button, { 20.0f, 10.0f });
    gesture.dragTo ({ 60.0f, 10.0f });
    const auto dragging = renderOn (*button, backdrop, 120, 35);
    // While a drag is in progress the fill turns to cyan at alpha 102.
    EXPECT_TRUE (pixelNear (dragging, 5, 17, backdrop.overlaidWith (ThemeColours::electricCyan.withAlpha ((juce::uint8) 102))));
    gesture.release();

    button->setEnabled (false);
    const auto disabled = renderOn (*button, backdrop, 120, 35);
    // The disabled look keeps the normal fill and lays a half-transparent background over it.
    EXPECT_TRUE (pixelNear (disabled, 5, 17, backdrop.overlaidWith (ThemeColours::surface.withAlpha ((juce::uint8) 20))
                                               .overlaidWith (ThemeColours::background.withAlpha ((juce::uint8) 128))));
    // The text and icon region must also change when disabled, not just the fill.
    EXPECT_TRUE (rendersDiffer (normal, disabled, { 10, 0, 100, 35 }));
}

TEST (DragButtonImage, IsA120By40CyanTileAtScaleOne)
{
    // Built without any button, so the image is fixed: 120 × 40 at scale 1.
    const auto scaled = DragButton::createDragImage();
    EXPECT_EQ (scaled.getScale(), 1.0);
    const auto image = scaled.getImage();
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 120, 40));
    EXPECT_TRUE (image.hasAlphaChannel());
    // (10, 20) is inside the tile, where the fill is cyan at alpha 153.
    EXPECT_TRUE (pixelNear (image, 10, 20, ThemeColours::electricCyan.withAlpha ((juce::uint8) 153)));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "the corners stay transparent";
}
