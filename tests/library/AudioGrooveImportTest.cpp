#include "diagnostics/DeferredTrace.h"
#include "library/TemplateLibraryFixture.h"
#include "support/DelayLineReverb.h"
#include "support/DrumLoopFixture.h"
#include "support/RecordedDrumLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using swingloom::test::CallbackLog;
using swingloom::test::DrumLoop;
using swingloom::test::EmptyTemplateLibrary;
using swingloom::test::StdoutCapture;
using swingloom::test::scratchFile;
using swingloom::test::sizeOf;
using swingloom::test::snapshotOf;

namespace
{
    // How close an imported groove comes to the loop it was rendered from.
    constexpr float timingTolerance = 0.01f;   // fraction of a step
    constexpr float velocityTolerance = 0.03f;

    struct Steps
    {
        std::vector<float> velocities, timings;

        explicit Steps (const GrooveTemplate& groove)
        {
            const juce::ScopedLock sl (groove.getLock());
            velocities = groove.stepVelocities;
            timings = groove.stepTimings;
        }
    };

    struct Import
    {
        bool result;
        juce::String trace, whyNot;
    };

    Import importAudio (TemplateLibrary& library, const juce::File& file, double hostRate, double bpm = 120.0)
    {
        StdoutCapture capture;
        juce::String whyNot;
        const bool result = library.importAudioGroove (file, hostRate, bpm, &whyNot);
        return { result, capture.finish(), whyNot };
    }

    void appendLittleEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }

    void appendBigEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }

    /** A WAV file of 24-bit PCM at 48 kHz whose header claims the channels,
        with a few frames of silence. */
    void writeWavClaiming (const juce::File& file, int channels)
    {
        constexpr int frames = 16;
        const auto blockAlign = (juce::uint32) (3 * channels);
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        appendLittleEndian (out, 36 + blockAlign * frames, 4);
        out.write ("WAVEfmt ", 8);
        appendLittleEndian (out, 16, 4);
        appendLittleEndian (out, 1, 2); // PCM
        appendLittleEndian (out, (juce::uint32) channels, 2);
        appendLittleEndian (out, 48000, 4);
        appendLittleEndian (out, 48000 * blockAlign, 4);
        appendLittleEndian (out, blockAlign, 2);
        appendLittleEndian (out, 24, 2);
        out.write ("data", 4);
        appendLittleEndian (out, blockAlign * frames, 4);
        out.writeRepeatedByte (0, blockAlign * frames);
        ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    }

    /** The same as an AIFF file. */
    void writeAiffClaiming (const juce::File& file, int channels)
    {
        constexpr int frames = 16;
        const auto bytes = (juce::uint32) (3 * channels * frames);
        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        appendBigEndian (out, 4 + 26 + 16 + bytes, 4);
        out.write ("AIFFCOMM", 8);
        appendBigEndian (out, 18, 4);
        appendBigEndian (out, (juce::uint32) channels, 2);
        appendBigEndian (out, frames, 4);
        appendBigEndian (out, 24, 2);
        const unsigned char rate48000[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 }; // 80-bit extended
        out.write (rate48000, sizeof (rate48000));
        out.write ("SSND", 4);
        appendBigEndian (out, 8 + bytes, 4);
        appendBigEndian (out, 0, 4); // offset
        appendBigEndian (out, 0, 4); // block size
        out.writeRepeatedByte (0, bytes);
        ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    }

    /** Six strong hits in four bars (kicks on 1 of bars 1 and 3, snares on 4
        of every bar) over quiet hats on every beat's "and", recorded at
        108 BPM, 10 % slower than the host's 120; nothing when the recorded
        samples are missing. */
    bool writeSparseSlowLoop (const juce::File& file)
    {
        using swingloom::test::DrumSampleKit;
        swingloom::test::RecordedDrumLoop loop { "Sparse and slow", 108.0, 0.0 };
        for (int step : { 0, 32 })
            loop.hits.push_back ({ "GMRockKit/Kick-Hard.wav", step });
        for (int step : { 12, 28, 44, 60 })
            loop.hits.push_back ({ "GMRockKit/Snare-Hard.wav", step });
        for (int step = 2; step < 64; step += 4)
            loop.hits.push_back ({ "GMRockKit/HatClosed-Soft.wav", step, 0.0f, 0.3f });

        const auto kit = DrumSampleKit::load (loop.sampleNames());
        if (! kit)
            return false;
        swingloom::test::writeAudioFile (loop.render (*kit, 48000.0), 48000.0, file);
        return true;
    }

    /** A funk loop at 100 BPM, ghost notes on the snare and a soft kick among
        its hits, drenched in a reverb of delay lines as loud as the loop and
        ringing for 4 s; nothing when the recorded samples are missing. */
    bool writeDrenchedLoop (const juce::File& file)
    {
        using swingloom::test::DrumSampleKit;
        swingloom::test::RecordedDrumLoop loop { "Drenched", 100.0, 0.0 };
        const std::pair<const char*, std::vector<int>> bar[] = {
            { "GMRockKit/Kick-Hard.wav", { 0, 10 } },          { "GMRockKit/Kick-Soft.wav", { 3 } },
            { "GMRockKit/Snare-Hard.wav", { 4, 12 } },         { "GMRockKit/Snare-Softest.wav", { 7, 9, 15 } },
            { "GMRockKit/HatClosed-Hard.wav", { 0, 4, 8, 12 } }, { "GMRockKit/HatClosed-Soft.wav", { 2, 6, 10, 14 } },
        };
        for (int start = 0; start < 64; start += 16)
            for (const auto& [sample, steps] : bar)
                for (int step : steps)
                    loop.hits.push_back ({ sample, start + step, 0.0f, step % 2 == 0 ? 1.0f : 0.5f });

        const auto kit = DrumSampleKit::load (loop.sampleNames());
        if (! kit)
            return false;
        auto audio = loop.render (*kit, 48000.0);
        swingloom::test::addDelayLineReverb (audio, 48000.0, 4.0, 0.0);
        swingloom::test::writeAudioFile (audio, 48000.0, file);
        return true;
    }
}

//==============================================================================
// Rendered drum loops come back as the groove they were rendered with.

using LoopParams = std::tuple<float, const char*>; // swing, extension

class AudioGrooveImport : public ::testing::TestWithParam<LoopParams>
{
};

TEST_P (AudioGrooveImport, GivesTheRenderedGrooveWhateverTheHostRate)
{
    const auto [swing, extension] = GetParam();
    const auto loop = DrumLoop::groove (swing);
    const auto file = scratchFile ("Loop " + juce::String (swing) + extension);
    swingloom::test::writeAudioFile (loop.render (44100.0), 44100.0, file);
    const auto name = file.getFileNameWithoutExtension();

    EmptyTemplateLibrary library;
    CallbackLog callbacks (*library);

    const auto first = importAudio (*library, file, 48000.0);
    ASSERT_TRUE (first.result) << first.trace;
    EXPECT_TRUE (first.trace.startsWith ("\n=== AUDIO GROOVE IMPORT ===\nFile: " + file.getFileName()
                                         + "\nSample Rate: 48000.0 Hz, BPM: 120.0\n")) << first.trace;
    EXPECT_TRUE (first.trace.contains ("\n=== POPULATING GROOVE TEMPLATE ===\n"
                                       "SUCCESS: Groove extracted with " + juce::String ((int) loop.hits.size()) + " populated steps\n"))
        << first.trace;
    EXPECT_TRUE (first.trace.endsWith ("SUCCESS: Audio groove '" + name + "' imported\n=== AUDIO IMPORT COMPLETE ===\n\n"))
        << first.trace;
    EXPECT_EQ (callbacks.events, juce::StringArray ("imported " + name, "changed"));

    const auto* groove = library->findTemplate (name);
    ASSERT_NE (groove, nullptr);
    EXPECT_EQ (groove->getName(), name);
    EXPECT_EQ (groove->getCategory(), "Imported");
    EXPECT_EQ (sizeOf (*groove), std::make_pair (16, 4));
    EXPECT_EQ (groove->getActiveStepCount(), 64);

    const Steps imported (*groove);
    ASSERT_EQ (imported.velocities.size(), 64u);
    ASSERT_EQ (imported.timings.size(), 64u);
    for (int step = 0; step < 64; ++step)
    {
        SCOPED_TRACE ("step " + juce::String (step));
        const auto hit = loop.hitAt (step);
        const auto index = (size_t) step;
        EXPECT_NEAR (imported.velocities[index], hit ? hit->velocity : 0.0f, velocityTolerance);
        EXPECT_NEAR (imported.timings[index], hit ? hit->offset : 0.0f, timingTolerance);
        EXPECT_LE (std::abs (imported.timings[index]), 0.49f);
    }

    // The host's rate plays no part: the file's own rate lays out the grid.
    const auto second = importAudio (*library, file, 96000.0);
    ASSERT_TRUE (second.result) << second.trace;
    EXPECT_EQ (library->getTemplateNames(), juce::StringArray (name));
    const Steps again (*library->findTemplate (name));
    EXPECT_EQ (again.velocities, imported.velocities);
    EXPECT_EQ (again.timings, imported.timings);
}

static std::string loopName (const ::testing::TestParamInfo<LoopParams>& info)
{
    const auto extension = juce::String (std::get<1> (info.param));
    return std::string (std::get<0> (info.param) > 0.0f ? "Swung" : "Straight") + (extension == ".wav" ? "Wav" : "Flac");
}

INSTANTIATE_TEST_SUITE_P (StraightAndSwung, AudioGrooveImport,
                          ::testing::Combine (::testing::Values (0.0f, 0.25f), ::testing::Values (".wav", ".flac")),
                          loopName);

//==============================================================================
// Files that give no groove.

TEST (AudioGrooveImportFailures, LeaveTheLibraryUnchangedAndNotifyNobody)
{
    const juce::String notExtracted ("ERROR: Failed to extract groove from audio\n=== AUDIO IMPORT COMPLETE ===\n\n");
    const juce::String noTransients ("ERROR: No transients detected - audio may be too quiet or lack rhythmic content\n");
    const juce::String noSteadyTempo ("ERROR: The hits keep to no steady tempo - no groove can be taken from them\n");

    struct Case
    {
        juce::File file;
        std::function<void (const juce::File&)> make;
        juce::String ending, notice;
    };

    const auto writeSilence = swingloom::test::writeSilentAudio;
    const auto writeText = [] (const juce::File& file) { file.replaceWithText ("kick snare kick snare\n"); };
    const auto nothing = [] (const juce::File&) {};
    const auto manyChannels = "ERROR: Audio file has 4096 channels, more than the 64 a drum loop can have\n" + notExtracted;

    std::vector<Case> cases = {
        { scratchFile ("silence.wav"), writeSilence, noTransients + notExtracted,
          "No drum hits were found: the audio may be silent, too quiet or lack rhythmic content." },
        { scratchFile ("notes.wav"), writeText, "ERROR: Could not create audio reader\n" + notExtracted,
          "\"notes.wav\" could not be read as a WAV, AIFF, FLAC or Ogg Vorbis file." },
        { scratchFile ("notes.txt"), writeText, "ERROR: Could not create audio reader\n" + notExtracted,
          "\"notes.txt\" could not be read as a WAV, AIFF, FLAC or Ogg Vorbis file." },
        { scratchFile ("gone.wav"), nothing, "BPM: 120.0\nERROR: Audio file does not exist\n",
          "The file \"gone.wav\" does not exist." },
        { juce::File(), nothing, "File: \nSample Rate: 48000.0 Hz, BPM: 120.0\nERROR: Audio file does not exist\n",
          "The file \"\" does not exist." },
        // JUCE's readers read no frame of this many channels, forever.
        { scratchFile ("many channels.wav"), [] (const juce::File& file) { writeWavClaiming (file, 4096); },
          manyChannels, "The audio file has 4096 channels; a drum loop can have at most 64." },
        { scratchFile ("many channels.aiff"), [] (const juce::File& file) { writeAiffClaiming (file, 4096); },
          manyChannels, "The audio file has 4096 channels; a drum loop can have at most 64." },
    };

    // Too few strong hits to follow a tempo of the loop's own, and the host's
    // grid drifts through them: no groove, and the notice names both tempi.
    const auto sparse = scratchFile ("sparse and slow.wav");
    if (writeSparseSlowLoop (sparse))
        cases.push_back ({ sparse, nothing, noSteadyTempo + notExtracted,
                           "The hits keep to no steady tempo at the host's 120.0 BPM: they suggest 108.0 BPM. "
                           "Set the host to 108.0 BPM and import the loop again." });
    else
        printTrace ("Skipping the sparse loop: %s\n", swingloom::test::DrumSampleKit::missingMessage().c_str());

    // Its echoes rise as sharply as its ghost notes: which rises are hits is
    // a guess, and no groove is taken from a guess.
    const auto drenched = scratchFile ("drenched.wav");
    if (writeDrenchedLoop (drenched))
        cases.push_back ({ drenched, nothing,
                           "ERROR: The hits cannot be told from their echoes - no groove can be taken from them\n"
                               + notExtracted,
                           "The loop is too wet: its reverb or echoes rise as sharply as its quieter hits, so the hits "
                           "cannot be told from them. Import a drier mix of the loop." });

    EmptyTemplateLibrary library;
    library->loadBuiltInTemplates();
    CallbackLog callbacks (*library); // the library keeps calling it: it outlives every case

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        c.make (c.file);
        // A groove of the file's name is there already and must stay.
        if (c.file != juce::File())
            library->saveTemplate (c.file.getFileNameWithoutExtension(), GrooveTemplate());

        const auto before = snapshotOf (*library);
        callbacks.events.clear();
        const auto run = importAudio (*library, c.file, 48000.0);

        EXPECT_FALSE (run.result);
        EXPECT_TRUE (run.trace.endsWith (c.ending)) << run.trace;
        EXPECT_EQ (run.whyNot, c.notice);
        EXPECT_EQ (snapshotOf (*library), before);
        EXPECT_TRUE (callbacks.events.isEmpty());
    }
}
