/*
 * Tests dropping files onto the panel. It covers MIDI files whose extension is in any case,
 * unsupported types, choosing the imported groove by its exact name, unreadable MIDI and silent
 * audio that must raise a notice, and two broken files dropped at once. drop wraps the handler and
 * a 100 ms pump in traceOf, so each trace holds the whole import, including steps delivered
 * through the message loop.
 */
#include "editor/EditorFixture.h"
#include "support/DrumLoopFixture.h"

using namespace swingloom::test;

namespace
{
    // This line opens each processor template load in the trace, so counting it shows how many
    // loads one drop caused.
    const juce::String loadLine = "=== PROCESSOR LOAD TEMPLATE DEBUG START ===";
}

class FileImportTest : public EditorTest
{
protected:
    juce::File fileNamed (const juce::String& name) const { return scratch.temp().getChildFile (name); }

    /** The trace of dropping the file, with what the drop left pending delivered. */
    juce::String drop (const juce::File& file)
    {
        return traceOf ([&] { panel().handleDroppedFile (file); pumpMessages (100); });
    }
};

TEST_F (FileImportTest, AMidiFileOfAnyCaseIsImportedAndLoadedAndOtherFilesAreIgnored)
{
    // The upper-case extension checks that the file type is recognised regardless of case.
    const auto midi = fileNamed ("Clave.MID");
    writeMidiLoop (midi);
    auto trace = drop (midi);
    // The imported groove is named after the file name without its extension.
    EXPECT_EQ (processor.getCurrentTemplateName(), "Clave");
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), "Clave");
    // Exactly one load: importing and selecting the groove must not load it twice.
    EXPECT_EQ (countOccurrences (trace, loadLine), 1);

    const auto text = fileNamed ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("not a groove"));
    trace = drop (text);
    // A text file is rejected by its type before any MIDI import starts, and the current groove is
    // kept.
    EXPECT_TRUE (trace.contains ("Unsupported file type: .txt"));
    EXPECT_FALSE (trace.contains ("MIDI IMPORT"));
    EXPECT_EQ (processor.getCurrentTemplateName(), "Clave");
}

TEST_F (FileImportTest, TheImportedGrooveIsChosenByItsExactName)
{
    // A groove listed before the import whose name contains the file's.
    GrooveTemplate deluxe;
    deluxe.setCategory ("Factory Presets");
    // "Funk Deluxe" contains "Funk", so selecting by substring would pick the wrong groove. The
    // test requires the exact name.
    processor.getTemplateLibrary().saveTemplate ("Funk Deluxe", deluxe);
    panel().populateTemplateSelector();

    const auto midi = fileNamed ("Funk.mid");
    writeMidiLoop (midi);
    const auto trace = drop (midi);

    EXPECT_EQ (processor.getCurrentTemplateName(), "Funk");
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), "Funk");
    EXPECT_EQ (countOccurrences (trace, loadLine), 1);
}

TEST_F (FileImportTest, AnUnreadableMidiFileShowsANoticeAndChangesNothing)
{
    ASSERT_TRUE (processor.loadTemplate ("Swing60"));
    const auto groove = PublishedGroove (processor);
    const auto library = processor.getAvailableTemplates();

    const auto broken = fileNamed ("Broken.mid");
    // The file starts with the MIDI header tag but has nothing after it, so parsing must fail.
    ASSERT_TRUE (broken.replaceWithText ("MThd but nothing more"));
    drop (broken);

    ASSERT_NE (panel().getNotice(), nullptr);
    EXPECT_EQ (panel().getNotice()->getName(), "MIDI Import Failed");
    EXPECT_EQ (processor.getCurrentTemplateName(), "Swing60");
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), "Swing60");
    // A failed import must leave the library, the current groove and its data untouched.
    EXPECT_EQ (processor.getAvailableTemplates(), library);
    EXPECT_EQ (PublishedGroove (processor).velocities, groove.velocities);
}

TEST_F (FileImportTest, TwoUnreadableFilesDroppedTogetherLeaveTheSecondNoticeOpen)
{
    const auto first = fileNamed ("First.mid");
    const auto second = fileNamed ("Second.mid");
    for (const auto& broken : { first, second })
        ASSERT_TRUE (broken.replaceWithText ("MThd but nothing more"));

    // The drop zone hands the files over one after the other, at once; the
    // first notice's answer arrives only after the second notice is open.
    panel().handleDroppedFile (first);
    // Both drops happen before any pumping, so the first notice's answer is still pending when the
    // second notice opens.
    panel().handleDroppedFile (second);
    pumpMessages (100);

    ASSERT_NE (panel().getNotice(), nullptr);
    EXPECT_EQ (panel().getNotice()->getName(), "MIDI Import Failed");
    EXPECT_TRUE (panel().getNotice()->isCurrentlyModal (false));
    // Only the second notice may remain, as the one modal component.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
}

TEST_F (FileImportTest, ADrumLoopIsImportedAsAudioAndASilentFileGivesOneNotice)
{
    const auto loop = fileNamed ("Loop.wav");
    // A rendered drum loop written at 48 kHz stands for a real audio drop, which must import
    // without any notice.
    writeAudioFile (DrumLoop::groove (0.1f).render (48000.0), 48000.0, loop);
    drop (loop);
    EXPECT_EQ (processor.getCurrentTemplateName(), "Loop");
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), "Loop");
    EXPECT_EQ (panel().getNotice(), nullptr);

    const auto silence = fileNamed ("Silence.wav");
    writeSilentAudio (silence);
    drop (silence);
    ASSERT_NE (panel().getNotice(), nullptr);
    EXPECT_EQ (panel().getNotice()->getName(), "Audio Import Failed");
    // A silent file must raise exactly one notice and keep the previously imported groove.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
    EXPECT_EQ (processor.getCurrentTemplateName(), "Loop");
}
