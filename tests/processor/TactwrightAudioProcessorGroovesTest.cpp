// Grooves entering and leaving the live editor through the processor:
// templates on their own timing division, velocity patterns, combinations,
// imports, the MIDI export and the user's saved grooves.
#include "processor/ProcessorTestSupport.h"
#include "model/LoggerCapture.h"
#include "processor/MidiFileExport.h"
#include "support/DrumLoopFixture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace swingloom::test;

namespace
{
    /** Velocities that tell the steps apart, none silent. */
    float distinctVelocity (int step) { return 0.3f + 0.01f * (float) step; }
    /** Timings that tell the steps apart, within what every setter keeps. */
    float distinctTiming (int step) { return step % 3 == 1 ? 0.02f * (float) (step % 7) : 0.0f; }

    /** Four bars at 120 BPM of short hits on every quarter note. */
    void writeDrumLoop (const juce::File& file)
    {
        // The file is four bars at 120 BPM: sixteen beats half a second apart, after a 20 ms
        // lead-in and with 0.3 s of tail.
        constexpr double rate = 44100.0;
        constexpr double leadIn = 0.02, beatSeconds = 0.5, decaySeconds = 0.03;
        const int length = (int) (rate * (leadIn + 16 * beatSeconds + 0.3));
        juce::AudioBuffer<float> audio (1, length);
        audio.clear();
        for (int beat = 0; beat < 16; ++beat)
        {
            const int start = (int) (rate * (leadIn + beat * beatSeconds));
            // Each hit lasts eight decay times (0.24 s) and is cut off at the end of the buffer.
            for (int i = 0; i < (int) (8 * decaySeconds * rate) && start + i < length; ++i)
            {
                const double t = i / rate;
                double sum = 0.0;
                for (const double frequency : { 190.0, 1750.0, 3300.0 })
                    sum += std::cos (juce::MathConstants<double>::twoPi * frequency * t);
                // Three cosines of peak 1 are summed and scaled by 0.25, so the sample never
                // exceeds 0.75 in size and never clips.
                audio.setSample (0, start + i, (float) (0.25 * std::exp (-t / decaySeconds) * sum));
            }
        }

        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        // The writer is handed a raw pointer to the stream. If creation fails, the unique_ptr
        // still owns the stream and deletes it when the assertion returns.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The stream is released only once the writer exists, so it is freed exactly once, by the
        // writer.
        stream.release(); // the writer owns it
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, length));
    }

    /** Which template object every name holds. */
    std::map<juce::String, const GrooveTemplate*> snapshotOf (TemplateLibrary& library)
    {
        // The snapshot keeps template pointers as well as names, so a comparison also catches an
        // entry that was replaced under the same name.
        std::map<juce::String, const GrooveTemplate*> entries;
        // The lock is held across both the name list and the lookups, so all entries come from the
        // same state of the library.
        const juce::ScopedLock sl (library.getLock());
        for (const auto& name : library.getTemplateNames())
            entries[name] = library.findTemplate (name);
        return entries;
    }
}

class TactwrightAudioProcessorGroovesTest : public ::testing::Test
{
protected:
    StdoutCapture quiet; // the engine traces every operation
    ProcessorHarness harness;
    TactwrightAudioProcessor& processor = *harness.processor;

    /** A triplet groove whose steps all differ, in the library as "Triplets". */
    void storeTriplets() { storeGroove (processor, "Triplets", Swingloom::EighthTriplets, distinctVelocity, distinctTiming); }
};

//==============================================================================
TEST_F (TactwrightAudioProcessorGroovesTest, ALoadedTemplatePlaysOnItsDivisionAndASavedProjectRestoresIt)
{
    storeTriplets();
    restore (processor, stateBlob (juce::ValueTree ("TactwrightState"))); // opens the save gate

    const auto trace = traceOf ([&] { EXPECT_TRUE (processor.loadTemplate ("Triplets")); });
    // The division is announced, the load publishes the groove on it, then the new template is announced.
    EXPECT_EQ (sentChangeTypes (trace), (std::vector<int> { TimingParadigmChanged, PatternModified, TemplateChanged }));
    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::EighthTriplets);
    EXPECT_EQ (processor.getLiveGrooveEditor()->getTimingParadigm(), (int) Swingloom::EighthTriplets);
    // Loading a template leaves the groove marked as unmodified.
    EXPECT_FALSE (processor.grooveModified.load());

    const PublishedGroove loaded (processor);
    ASSERT_EQ (loaded.stepsPerBar, 12);
    // Twelve steps per bar over four bars gives 48 steps, and each must carry its own distinct
    // velocity and timing.
    for (int step = 0; step < 48; ++step)
    {
        EXPECT_FLOAT_EQ (loaded.velocities[(size_t) step], distinctVelocity (step)) << step;
        EXPECT_FLOAT_EQ (loaded.timings[(size_t) step], distinctTiming (step)) << step;
    }

    // A new instance restores the groove on its own grid and plays the same notes.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    ProcessorHarness other;
    restore (*other.processor, saved);

    const PublishedGroove restored (*other.processor);
    EXPECT_EQ (restored.stepsPerBar, 12);
    EXPECT_EQ (restored.bars, 4);
    EXPECT_EQ (restored.velocities, loaded.velocities);
    EXPECT_EQ (restored.timings, loaded.timings);
    EXPECT_EQ (other.processor->getTimingParadigm(), (int) Swingloom::EighthTriplets);
    EXPECT_EQ (other.processor->getLiveGrooveEditor()->getTimingParadigm(), (int) Swingloom::EighthTriplets);

    harness.prepare();
    other.prepare();
    // Four bars of 96000 samples are played on both instances so their note-ons can be compared
    // one by one.
    harness.processSamples (4 * 96000);
    other.processSamples (4 * 96000);
    ASSERT_EQ (noteOnSamples (harness).size(), 48u);
    EXPECT_EQ (noteOnSamples (other), noteOnSamples (harness));
    // Eighth triplets at 120 BPM: a step every 8000 samples.
    EXPECT_EQ (noteOnSamples (harness)[3], 3 * 8000);
}

//==============================================================================
TEST_F (TactwrightAudioProcessorGroovesTest, ACombinationIsStoredLoadedAndAnnouncedAsLibraryThenPattern)
{
    processor.setSelectedGroove2 ("Straight");
    EXPECT_EQ (processor.selectedGroove2.get(), "Straight");
    // The combined name is A+B followed by _Mix for method 1.
    EXPECT_EQ (processor.makeCombinedGrooveName ("Swing55", "Straight", 1), "Swing55+Straight_Mix");

    LoggerCapture logger;
    ChangeRecorder recorder (processor);
    const auto trace = traceOf ([&] { processor.combineGrooves ("Swing55", "Straight", 1); });

    // Both grooves are copied out of the library, the result stored, loaded and announced.
    EXPECT_EQ (sentChangeTypes (trace), (std::vector<int> { TemplateChanged, TemplateChanged, LibraryChanged,
                                                            PatternModified, LibraryChanged, PatternModified }));
    EXPECT_EQ (processor.currentTemplate.get(), "Swing55+Straight_Mix");
    EXPECT_NE (processor.getTemplateLibrary().findTemplate ("Swing55+Straight_Mix"), nullptr);
    EXPECT_EQ (logger.getLines()[logger.getLines().size() - 1],
               "TactwrightAudioProcessor::combineGrooves: Successfully combined Swing55 and Straight using method 1 "
               "-> Swing55+Straight_Mix (sample-accurate precision)");

    // Swing55 delays its odd steps by a tenth of a step; the even mix halves that.
    const PublishedGroove groove (processor);
    // Swing55 moves step 1 by 0.1 of a step, and an even mix with Straight's 0 gives 0.05.
    EXPECT_NEAR (groove.timings[1], 0.05f, 1.0e-6f);
    EXPECT_EQ (groove.timings[2], 0.0f);
    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::Sixteenths);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! recorder.typesSeen.empty(); }, 2000));
    EXPECT_EQ (recorder.typesSeen.back(), (int) PatternModified);

    // The same pair again gets the next free name.
    processor.combineGrooves ("Swing55", "Straight", 1);
    EXPECT_EQ (processor.currentTemplate.get(), "Swing55+Straight_Mix_1");
}

TEST_F (TactwrightAudioProcessorGroovesTest, AFailedCombinationLeavesTheLibraryAndTheLiveGrooveAlone)
{
    const auto libraryBefore = snapshotOf (processor.getTemplateLibrary());
    const auto grooveBefore = PublishedGroove (processor);

    // The cases are an empty name for A, an unknown B and an unknown A. Each must leave the loaded
    // template as Default.
    for (const auto& [a, b] : { std::pair<juce::String, juce::String> { "", "Straight" }, { "Straight", "No Such" },
                                { "No Such", "Straight" } })
    {
        processor.combineGrooves (a, b, 2);
        EXPECT_EQ (processor.currentTemplate.get(), "Default") << a << " + " << b;
    }
    // Equal pointer maps show that no entry was added, removed or replaced.
    EXPECT_EQ (snapshotOf (processor.getTemplateLibrary()), libraryBefore);
    EXPECT_EQ (PublishedGroove (processor).velocities, grooveBefore.velocities);
}

TEST_F (TactwrightAudioProcessorGroovesTest, ACombinationOfATripletGrooveAPlaysOnTheTripletGrid)
{
    storeGroove (processor, "Triplets", Swingloom::EighthTriplets, [] (int) { return 0.6f; });

    const auto trace = traceOf ([&] { processor.combineGrooves ("Triplets", "Straight", 2); });
    const auto sent = sentChangeTypes (trace);
    ASSERT_GE (sent.size(), 3u);
    // The division notice can come anywhere in the sequence, but the last two notices must be
    // LibraryChanged and PatternModified.
    EXPECT_NE (std::find (sent.begin(), sent.end(), (int) TimingParadigmChanged), sent.end());
    EXPECT_EQ (std::vector<int> (sent.end() - 2, sent.end()), (std::vector<int> { LibraryChanged, PatternModified }));

    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::EighthTriplets);
    EXPECT_EQ (processor.getLiveGrooveEditor()->getTimingParadigm(), (int) Swingloom::EighthTriplets);
    const PublishedGroove groove (processor);
    ASSERT_EQ (groove.stepsPerBar, 12);
    // Method 2 takes steps 2 and 3 of every four from Groove B.
    EXPECT_FLOAT_EQ (groove.velocities[1], 0.6f);
    EXPECT_FLOAT_EQ (groove.velocities[2], 0.8f);

    // A bar of twelve steps 8000 samples apart, and the next bar's first.
    harness.prepare();
    // One sample more than a bar includes sample 96000, where the next bar's first note falls, so
    // 13 notes are expected.
    harness.processSamples (96000 + 1);
    const auto notes = noteOnSamples (harness);
    ASSERT_EQ (notes.size(), 13u);
    for (int step = 0; step < 13; ++step)
        EXPECT_EQ (notes[(size_t) step], step * 8000) << step;
}

//==============================================================================
TEST_F (TactwrightAudioProcessorGroovesTest, VelocityPatternsRewriteTheLiveVelocitiesByIdOrName)
{
    const auto categories = processor.getCategorizedVelocityPatterns();
    ASSERT_FALSE (categories.isEmpty());
    // The first pattern of the first category is used, so the test does not depend on any
    // pattern's name.
    const auto id = categories[0].patternIds[0];
    const auto name = categories[0].patternNames[0];
    const auto& levels = processor.getVelocityPatterns()->findPattern (id)->velocities;

    // The expected level is (level − 0.5) × depth + 0.5, held within 0 to 1. At depth 0 every step
    // becomes 0.5.
    const auto expectPattern = [&] (float depth)
    {
        const PublishedGroove groove (processor);
        for (int step = 0; step < 64; ++step)
            EXPECT_FLOAT_EQ (groove.velocities[(size_t) step],
                             juce::jlimit (0.0f, 1.0f, (levels[(size_t) step % levels.size()] - 0.5f) * depth + 0.5f))
                << "step " << step;
    };

    // Applying by id and by name gives the same velocities, and the groove records whichever text
    // was given.
    for (const auto& text : { id, name })
    {
        SCOPED_TRACE (text);
        const auto trace = traceOf ([&] { processor.applyVelocityPattern (text); });
        expectPattern (1.0f);
        EXPECT_EQ (processor.getCurrentGroove()->velocityPatternID, text);
        EXPECT_EQ (processor.selectedVelocityPattern.get(), text);
        EXPECT_EQ (sentChangeTypes (trace).back(), (int) PatternModified);
    }

    // This depth belongs to the pattern library, not to the processor's velocity depth knob.
    processor.getVelocityPatterns()->setDepth (0.0f);
    processor.applyVelocityPattern (id);
    expectPattern (0.0f);

    // An unknown pattern changes nothing.
    const auto before = PublishedGroove (processor).velocities;
    const auto unknown = traceOf ([&] { processor.applyVelocityPattern ("No Such Pattern"); });
    EXPECT_TRUE (unknown.contains ("WARNING: Pattern 'No Such Pattern' not found, skipping application\n"));
    EXPECT_EQ (PublishedGroove (processor).velocities, before);
    // After the unknown name, the earlier selection stays and no notice is sent.
    EXPECT_EQ (processor.selectedVelocityPattern.get(), id);
    EXPECT_TRUE (sentChangeTypes (unknown).empty());

    // "None" flattens the groove and names it so: the selector names it again after an undo.
    processor.applyVelocityPattern ("None");
    EXPECT_EQ (PublishedGroove (processor).velocities, std::vector<float> (64, 0.8f));
    EXPECT_EQ (processor.getCurrentGroove()->velocityPatternID, "None");
    EXPECT_EQ (processor.selectedVelocityPattern.get(), "None");
}

TEST_F (TactwrightAudioProcessorGroovesTest, NoneFlattensTheGrooveWhateverTheDepthAndTheDepthStartsFromThere)
{
    // Alternating 1.0 and 0.4 makes any leftover spread obvious.
    storeGroove (processor, "Alternating", Swingloom::Sixteenths, [] (int step) { return step % 2 == 0 ? 1.0f : 0.4f; });

    // With and without a pattern applied before.
    for (const bool patternFirst : { false, true })
    {
        SCOPED_TRACE (patternFirst ? "after a pattern" : "on the groove's own velocities");
        ASSERT_TRUE (processor.loadTemplate ("Alternating"));
        // With the depth at 0.5 beforehand, None still gives 0.8 on every step, so None does not
        // scale by the depth.
        processor.setVelocityDepth (0.5f);
        if (patternFirst)
            processor.applyVelocityPattern ("Basic_Accent");

        processor.applyVelocityPattern ("None");
        EXPECT_EQ (PublishedGroove (processor).velocities, std::vector<float> (64, 0.8f));

        // 0.8 is the baseline now: depth 1 keeps it, not the groove's old 1.0 and 0.4.
        processor.setVelocityDepth (1.0f);
        EXPECT_EQ (PublishedGroove (processor).velocities, std::vector<float> (64, 0.8f));
    }
}

TEST_F (TactwrightAudioProcessorGroovesTest, TheTemplateListIsTheLibrarysWithItsFirstNamesTraced)
{
    juce::StringArray names;
    const auto trace = traceOf ([&] { names = processor.getAvailableTemplates(); });
    EXPECT_EQ (names, processor.getTemplateLibrary().getTemplateNames());
    // Only names [0] to [4] are printed, and the rest are counted as "... and N more".
    EXPECT_TRUE (trace.contains ("Processor returning " + juce::String (names.size()) + " templates\n"));
    EXPECT_TRUE (trace.contains ("  [4] " + names[4] + "\n"));
    EXPECT_FALSE (trace.contains ("  [5] "));
    EXPECT_TRUE (trace.contains ("  ... and " + juce::String (names.size() - 5) + " more\n"));

    // A name the library does not know falls into User Creations, while getTemplate returns null
    // for it.
    EXPECT_EQ (processor.getTemplateCategory ("No Such"), "User Creations");
    EXPECT_EQ (processor.getTemplate ("No Such"), nullptr);
    EXPECT_NE (processor.getTemplate ("Straight"), nullptr);
}

//==============================================================================
TEST_F (TactwrightAudioProcessorGroovesTest, AnAudioImportIsNamedAfterItsFileAndBecomesTheLiveGroove)
{
    const auto folder = processScratchFolder().getChildFile ("drops");
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& [fileName, grooveName] : { std::pair<const char*, const char*> { "Funk Break.wav", "Funk Break" },
                                                { "take.2.wav", "take.2" } })
    {
        SCOPED_TRACE (fileName);
        const auto file = folder.getChildFile (fileName);
        writeDrumLoop (file);

        bool imported = false;
        const auto trace = traceOf ([&] { imported = processor.importAudioGroove (file); });
        EXPECT_TRUE (imported);
        EXPECT_TRUE (trace.contains ("SUCCESS: Audio groove imported and loaded: '" + juce::String (grooveName) + "'\n"));
        EXPECT_EQ (processor.currentTemplate.get(), grooveName);
        EXPECT_NE (processor.getTemplateLibrary().findTemplate (grooveName), nullptr);

        // The library announces itself, then the load its division and template.
        const auto sent = sentChangeTypes (trace.fromFirstOccurrenceOf ("=== POST-IMPORT VERIFICATION ===", false, false));
        ASSERT_FALSE (sent.empty());
        EXPECT_EQ (sent.front(), (int) LibraryChanged);
        EXPECT_EQ (sent.back(), (int) TemplateChanged);
    }
}

TEST_F (TactwrightAudioProcessorGroovesTest, AnAudioFileTheLibraryRejectsChangesNothing)
{
    const auto file = processScratchFolder().getChildFile ("noise.wav");
    // The file has a .wav name but holds only text, so no reader accepts it.
    ASSERT_TRUE (file.replaceWithText ("not audio"));
    const auto libraryBefore = snapshotOf (processor.getTemplateLibrary());
    const auto grooveBefore = PublishedGroove (processor);

    bool imported = true;
    juce::String whyNot;
    const auto trace = traceOf ([&] { imported = processor.importAudioGroove (file, &whyNot); });
    EXPECT_FALSE (imported);
    EXPECT_TRUE (trace.contains ("ERROR: Failed to import audio groove\n"));
    // The reason given to the caller names the file and the formats that were tried.
    EXPECT_EQ (whyNot, "\"noise.wav\" could not be read as a WAV, AIFF, FLAC or Ogg Vorbis file.");
    EXPECT_EQ (processor.currentTemplate.get(), "Default");
    EXPECT_EQ (snapshotOf (processor.getTemplateLibrary()), libraryBefore);
    EXPECT_EQ (PublishedGroove (processor).velocities, grooveBefore.velocities);
}

TEST_F (TactwrightAudioProcessorGroovesTest, AMidiImportAddsToTheLibraryAtThePreparedRateWithoutLoading)
{
    // The host's rate is known, but no prepareToPlay has stored one yet.
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    const auto file = processScratchFolder().getChildFile ("Clave.mid");
    writeMidiLoop (file);

    bool imported = false;
    const auto trace = traceOf ([&] { imported = processor.importMidiGroove (file); });
    EXPECT_TRUE (imported);
    EXPECT_TRUE (trace.contains ("Sample Rate: 48000.0 Hz, BPM: 120.0\n"));
    EXPECT_NE (processor.getTemplateLibrary().findTemplate ("Clave"), nullptr);
    EXPECT_EQ (sentChangeTypes (trace).back(), (int) MidiImported);
    // A MIDI import only adds to the library. The loaded template is still Default.
    EXPECT_EQ (processor.currentTemplate.get(), "Default");

    // A failed import is announced all the same, and reported to the caller.
    const auto failed = traceOf ([&] { imported = processor.importMidiGroove (processScratchFolder().getChildFile ("none.mid")); });
    EXPECT_FALSE (imported);
    // The file does not exist, yet exactly one MidiImported is still sent, and false is returned.
    EXPECT_EQ (sentChangeTypes (failed), std::vector<int> { MidiImported });
}

//==============================================================================
TEST_F (TactwrightAudioProcessorGroovesTest, EveryReplacementOfTheGrooveStartsANewUndoHistory)
{
    // Whatever replaces the groove, no undo or redo afterwards writes the old
    // groove's steps, blocks, grid or active steps into the new one.
    const auto folder = processScratchFolder().getChildFile ("replacements");
    ASSERT_TRUE (folder.createDirectory());
    const auto loop = folder.getChildFile ("Loop.wav");
    writeDrumLoop (loop);
    const auto clave = folder.getChildFile ("Clave.mid");
    writeMidiLoop (clave);
    storeTriplets();

    // Each case replaces the groove in its own way. The MIDI case also loads its result, because
    // the import alone does not load it.
    struct Case
    {
        const char* what;
        std::function<void (TactwrightAudioProcessor&)> replace;
    };
    const Case cases[] = {
        { "template", [] (TactwrightAudioProcessor& p) { p.loadTemplate ("Straight"); } },
        { "triplet template", [] (TactwrightAudioProcessor& p) { p.loadTemplate ("Triplets"); } },
        { "combination", [] (TactwrightAudioProcessor& p) { p.combineGrooves ("Swing67", "Triplets", 1); } },
        { "audio import", [&] (TactwrightAudioProcessor& p) { p.importAudioGroove (loop); } },
        { "MIDI import, then its groove", [&] (TactwrightAudioProcessor& p) {
              p.importMidiGroove (clave);
              p.loadTemplate ("Clave"); } },
        { "host state with a groove", [] (TactwrightAudioProcessor& p) {
              juce::MemoryBlock saved;
              p.getStateInformation (saved);
              restore (p, saved); } },
        { "host state without a groove", [] (TactwrightAudioProcessor& p) {
              juce::ValueTree state ("TactwrightState");
              state.setProperty ("swingAmount", 0.3, nullptr);
              restore (p, stateBlob (state)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorHarness fresh;
        auto& p = *fresh.processor;
        // Every case runs on a fresh processor, with Triplets stored again, so that cases cannot
        // affect each other.
        storeGroove (p, "Triplets", Swingloom::EighthTriplets, distinctVelocity, distinctTiming);
        ASSERT_TRUE (p.loadTemplate ("Swing67"));
        // An active-step change, two edits and a block build a history, and the final undo leaves
        // entries both to undo and to redo.
        p.setActiveSteps (32);
        p.editStep (3, 0.2f, 0.1f);
        p.handleBlockMessage (CreateBlockMessage ({ 4, 5, 6, 7 }));
        p.editStep (9, 1.0f, -0.2f);
        p.undo(); // something to redo as well
        ASSERT_TRUE (p.canUndo() && p.canRedo());

        c.replace (p);
        const PublishedGroove replaced (p);
        const auto name = p.getCurrentTemplateName();
        const auto blocks = p.getGroupedBlocks();
        const int activeSteps = p.getActiveSteps(), division = p.getTimingParadigm();
        EXPECT_FALSE (p.canUndo());
        EXPECT_FALSE (p.canRedo());

        // These calls have nothing to do. The comparisons that follow show they changed no steps,
        // blocks, grid, active steps or name.
        p.undo();
        p.redo();
        const PublishedGroove after (p);
        EXPECT_EQ (after.stepsPerBar, replaced.stepsPerBar);
        EXPECT_EQ (after.velocities, replaced.velocities);
        EXPECT_EQ (after.timings, replaced.timings);
        EXPECT_EQ (p.getGroupedBlocks().size(), blocks.size());
        EXPECT_EQ (p.getActiveSteps(), activeSteps);
        EXPECT_EQ (p.getTimingParadigm(), division);
        EXPECT_EQ (p.getCurrentTemplateName(), name);
    }
}

//==============================================================================
TEST_F (TactwrightAudioProcessorGroovesTest, TheExportIsTheLiveGrooveAtTheHostsTempoInTheUsersFolder)
{
    harness.playHead.bpm = 100.0;
    // One processed block lets the processor read the 100 BPM tempo from the play head before
    // exporting.
    harness.processBlock();
    processor.setActiveSteps (17);

    const auto path = processor.exportMidiToTempFile();
    const juce::File file (path);
    ASSERT_TRUE (file.existsAsFile()) << path;
    EXPECT_EQ (file.getParentDirectory(), MidiFileExport::getExportFolder());
    EXPECT_TRUE (file.getFileName().matchesWildcard ("Swingloom_Export_*.mid", false));
    const auto number = file.getFileNameWithoutExtension().fromLastOccurrenceOf ("_", false, false);
    EXPECT_TRUE (number.containsOnly ("0123456789"));
    // The number after the last underscore must be digits only and below 10000.
    EXPECT_LT (number.getIntValue(), 10000);

    juce::FileInputStream stream (file);
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (stream));
    // The file uses 32767 ticks per quarter note.
    EXPECT_EQ (midi.getTimeFormat(), 32767);
    ASSERT_EQ (midi.getNumTracks(), 1);
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents (tempos);
    ASSERT_EQ (tempos.getNumEvents(), 1);
    // At 100 BPM a quarter note lasts 0.6 s, which is the single tempo event.
    EXPECT_NEAR (tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 0.6, 1.0e-9);
    // 17 active steps fill two bars, whose end the last event marks.
    EXPECT_EQ (midi.getLastTimestamp(), 2 * 4 * 32767.0 - 1.0);
    file.deleteFile();
}

TEST_F (TactwrightAudioProcessorGroovesTest, WithoutAValidGrooveTheExportWritesNothing)
{
    {
        auto* groove = processor.getCurrentGroove();
        // The velocities are cleared under the groove's own lock, so the groove has no steps when
        // the export runs.
        const juce::ScopedLock sl (groove->getLock());
        groove->stepVelocities.clear();
    }

    EXPECT_EQ (processor.createMidiFile(), nullptr);
    EXPECT_EQ (processor.exportMidiToTempFile(), "");
    const auto folder = MidiFileExport::getExportFolder();
    // The export folder is either absent or holds no files, so a failed export leaves nothing
    // behind.
    EXPECT_TRUE (! folder.exists() || folder.findChildFiles (juce::File::findFiles, false).isEmpty());
}

//==============================================================================
TEST_F (TactwrightAudioProcessorGroovesTest, ASavedGrooveIsFoundByTheNextInstanceAndPlaysOnItsOwnGrid)
{
    ScratchHome home;
    std::vector<float> velocities;
    {
        ProcessorHarness first;
        auto& p = *first.processor;
        p.setTimingParadigm (Swingloom::EighthTriplets);
        p.editStep (1, 0.35f, 0.1f);
        // Step 7 is made silent, so the velocities compared later include a silent step.
        p.editStep (7, 0.0f, 0.0f);

        auto copy = p.getCurrentGroove()->clone();
        copy->setName ("Tight");
        copy->setCategory ("Funk");
        velocities = copy->stepVelocities;

        const auto trace = traceOf ([&] { p.saveCustomGroove ("Tight", "Funk", *copy); });
        EXPECT_EQ (sentChangeTypes (trace).back(), (int) LibraryChanged);
        // The library lists a user groove as "Category - Name", and the file is written under
        // User/<category>/<name>.groove in the presets folder.
        EXPECT_NE (p.getTemplateLibrary().findTemplate ("Funk - Tight"), nullptr);
        EXPECT_TRUE (home.presetsFolder().getChildFile ("User/Funk/Tight.groove").existsAsFile());

        EXPECT_TRUE (p.saveGrooveToDisk ("Loose", "Funk", *copy).wasOk());
        // ".." is refused as a category, so no file can be written outside the user folder.
        EXPECT_TRUE (p.saveGrooveToDisk ("Escape", "..", *copy).failed());
    }

    // A new instance finds the groove on disk and loads it back onto its triplet grid, with the
    // saved velocities and timing.
    ProcessorHarness next;
    auto& p = *next.processor;
    ASSERT_TRUE (p.loadTemplate ("Funk - Tight"));
    EXPECT_EQ (p.getTimingParadigm(), (int) Swingloom::EighthTriplets);
    const PublishedGroove groove (p);
    EXPECT_EQ (groove.stepsPerBar, 12);
    EXPECT_EQ (groove.velocities, velocities);
    EXPECT_FLOAT_EQ (groove.timings[1], 0.1f);
}
