#include "diagnostics/DeferredTrace.h"
#include "library/AudioGrooveAnalysis.h"
#include "library/TemplateLibraryFixture.h"
#include "support/DelayLineReverb.h"
#include "support/DrumLoopFixture.h"
#include "support/RecordedDrumLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <tuple>

using swingloom::test::CallbackLog;
using swingloom::test::DrumLoop;
using swingloom::test::EmptyTemplateLibrary;
using swingloom::test::expectEachRefusalLeavesTheLibraryAlone;
using swingloom::test::StdoutCapture;
using swingloom::test::scratchFile;
using swingloom::test::sizeOf;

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

    /** Imports on a thread of its own and waits ten seconds at most: an
        import that never ends fails its test instead of blocking the run.
        Such a thread cannot be stopped, nor its future left behind, so the
        test process ends there. */
    Import importAudio (TemplateLibrary& library, const juce::File& file, double hostRate, double bpm = 120.0)
    {
        StdoutCapture capture;
        juce::String whyNot;
        auto importing = std::async (std::launch::async, [&] { return library.importAudioGroove (file, hostRate, bpm, &whyNot); });
        if (importing.wait_for (std::chrono::seconds (10)) == std::future_status::timeout)
        {
            capture.finish();
            ADD_FAILURE() << "\"" << file.getFileName() << "\" was still being imported after 10 s";
            std::fflush (stdout);
            std::_Exit (EXIT_FAILURE);
        }
        const bool result = importing.get();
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

    /** What the header of a file at 48 kHz claims, over 4 KB of silence. */
    struct Claim
    {
        int channels = 2;
        int bitsPerSample = 24;
        juce::uint32 dataBytes = heldBytes; ///< what the data chunk says it holds
        bool dataFirst = false;             ///< AIFF only: the sound data before the common chunk

        static constexpr juce::uint32 heldBytes = 4096;

        juce::uint32 frameBytes() const { return (juce::uint32) (channels * bitsPerSample / 8); }
        juce::uint32 frames() const { return frameBytes() > 0 ? dataBytes / frameBytes() : dataBytes; }
    };

    /** A WAV file of PCM whose header makes the claim. */
    void writeWavClaiming (const juce::File& file, const Claim& claim)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        appendLittleEndian (out, 36 + Claim::heldBytes, 4);
        out.write ("WAVEfmt ", 8);
        appendLittleEndian (out, 16, 4);
        appendLittleEndian (out, 1, 2); // PCM
        appendLittleEndian (out, (juce::uint32) claim.channels, 2);
        appendLittleEndian (out, 48000, 4);
        appendLittleEndian (out, 48000 * claim.frameBytes(), 4);
        appendLittleEndian (out, claim.frameBytes(), 2);
        appendLittleEndian (out, (juce::uint32) claim.bitsPerSample, 2);
        out.write ("data", 4);
        appendLittleEndian (out, claim.dataBytes, 4);
        out.writeRepeatedByte (0, Claim::heldBytes);
        ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    }

    /** The same as an AIFF file. */
    void writeAiffClaiming (const juce::File& file, const Claim& claim)
    {
        juce::MemoryOutputStream common, sound;
        common.write ("COMM", 4);
        appendBigEndian (common, 18, 4);
        appendBigEndian (common, (juce::uint32) claim.channels, 2);
        appendBigEndian (common, claim.frames(), 4);
        appendBigEndian (common, (juce::uint32) claim.bitsPerSample, 2);
        const unsigned char rate48000[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 }; // 80-bit extended
        common.write (rate48000, sizeof (rate48000));
        sound.write ("SSND", 4);
        appendBigEndian (sound, 8 + claim.dataBytes, 4);
        appendBigEndian (sound, 0, 4); // offset
        appendBigEndian (sound, 0, 4); // block size
        sound.writeRepeatedByte (0, Claim::heldBytes);

        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        appendBigEndian (out, (juce::uint32) (4 + common.getDataSize() + sound.getDataSize()), 4);
        out.write ("AIFF", 4);
        const juce::MemoryOutputStream* chunks[] = { &common, &sound };
        if (claim.dataFirst)
            std::swap (chunks[0], chunks[1]);
        for (auto* chunk : chunks)
            out.write (chunk->getData(), chunk->getDataSize());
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

using LoopParams = std::tuple<float, const char*, int>; // swing, extension, channels

class AudioGrooveImport : public ::testing::TestWithParam<LoopParams>
{
};

TEST_P (AudioGrooveImport, GivesTheRenderedGrooveWhateverTheHostRate)
{
    const auto [swing, extension, channels] = GetParam();
    const auto loop = DrumLoop::groove (swing);
    const auto file = scratchFile ("Loop " + juce::String (swing) + extension);
    swingloom::test::writeAudioFile (loop.render (44100.0, channels), 44100.0, file);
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
    const auto [swing, extension, channels] = info.param;
    return std::string (swing > 0.0f ? "Swung" : "Straight") + (juce::String (extension) == ".wav" ? "Wav" : "Flac")
         + (channels == 2 ? "" : std::to_string (channels) + "Channels");
}

INSTANTIATE_TEST_SUITE_P (StraightAndSwung, AudioGrooveImport,
                          ::testing::Combine (::testing::Values (0.0f, 0.25f), ::testing::Values (".wav", ".flac"),
                                              ::testing::Values (2)),
                          loopName);

// A compressed file of as many channels as are decoded.
INSTANTIATE_TEST_SUITE_P (MostChannelsDecoded, AudioGrooveImport,
                          ::testing::Values (LoopParams { 0.25f, ".flac", AudioGrooveAnalysis::maxCompressedChannels }),
                          loopName);

// The same as Ogg Vorbis, whose encoding at 8 kbps a channel moves levels by
// up to 0.17 and onsets by up to 0.02 of a step: its hits land on their
// steps, their timings kept within 0.03 of a step.
TEST (AudioGrooveImportCompressed, AnOggVorbisLoopOfTheMostChannelsDecodedKeepsItsHitsOnTheirSteps)
{
    constexpr float lossyTimingTolerance = 0.03f;
    const auto loop = DrumLoop::groove (0.25f);
    const auto file = scratchFile ("Loop of the most channels.ogg");
    swingloom::test::writeAudioFile (loop.render (44100.0, AudioGrooveAnalysis::maxCompressedChannels), 44100.0, file);

    EmptyTemplateLibrary library;
    const auto run = importAudio (*library, file, 48000.0);
    ASSERT_TRUE (run.result) << run.trace;
    const Steps imported (*library->findTemplate (file.getFileNameWithoutExtension()));
    for (int step = 0; step < 64; ++step)
    {
        SCOPED_TRACE ("step " + juce::String (step));
        const auto hit = loop.hitAt (step);
        EXPECT_EQ (imported.velocities[(size_t) step] > 0.0f, hit.has_value());
        EXPECT_NEAR (imported.timings[(size_t) step], hit ? hit->offset : 0.0f, lossyTimingTolerance);
    }
}

//==============================================================================
// Files that give no groove.

namespace
{
    const juce::String notExtracted ("ERROR: Failed to extract groove from audio\n=== AUDIO IMPORT COMPLETE ===\n\n");
    const juce::String noTransients ("ERROR: No transients detected - audio may be too quiet or lack rhythmic content\n");
    const juce::String noHitsNotice ("No drum hits were found: the audio may be silent, too quiet or lack rhythmic content.");

    /** A file that gives no groove: how it is made, how the import's trace
        ends and the notice the user reads. */
    struct Refusal
    {
        juce::File file;
        std::function<void (const juce::File&)> make;
        juce::String ending, notice;
    };

    /** Writes a WAV or AIFF file, as its extension says, whose header makes the claim. */
    std::function<void (const juce::File&)> claiming (const Claim& claim)
    {
        return [claim] (const juce::File& file) {
            if (file.hasFileExtension ("aiff"))
                writeAiffClaiming (file, claim);
            else
                writeWavClaiming (file, claim);
        };
    }

    /** The notice of a file that no reader reads. */
    juce::String unreadableNotice (const juce::File& file)
    {
        return "\"" + file.getFileName() + "\" could not be read as a WAV, AIFF, FLAC or Ogg Vorbis file.";
    }

    /** A header whose samples its reader cannot read: refused as a file no reader reads. */
    Refusal unreadableSamples (const char* name, const Claim& claim)
    {
        const auto file = scratchFile (name);
        return { file, claiming (claim),
                 "ERROR: Audio file has samples of a size its reader cannot read\n" + notExtracted,
                 unreadableNotice (file) };
    }

    /** A header JUCE makes no reader for. */
    Refusal noReader (const char* name, const Claim& claim)
    {
        const auto file = scratchFile (name);
        return { file, claiming (claim), "ERROR: Could not create audio reader\n" + notExtracted, unreadableNotice (file) };
    }

    /** A second of silence as an Ogg Vorbis file of the channels: refused
        before a sample is decoded. */
    Refusal compressedChannels (int channels)
    {
        const auto count = juce::String (channels);
        return { scratchFile (count + " channels.ogg"),
                 [channels] (const juce::File& file) {
                     juce::AudioBuffer<float> silence (channels, 48000);
                     silence.clear();
                     swingloom::test::writeAudioFile (silence, 48000.0, file);
                 },
                 "ERROR: Audio file has " + count + " channels, more than the 8 a compressed drum loop can have\n"
                     + notExtracted,
                 "The audio file has " + count + " channels; a compressed drum loop can have at most 8." };
    }

    /** Imports each file into a library that holds built-in grooves and a
        groove of the file's name: the import fails with the case's trace and
        notice, the library is unchanged and nobody is notified. */
    void expectRefused (const std::vector<Refusal>& cases)
    {
        EmptyTemplateLibrary library;
        library->loadBuiltInTemplates();
        expectEachRefusalLeavesTheLibraryAlone<Refusal> (*library, cases, [&library] (const Refusal& c) {
            const auto run = importAudio (*library, c.file, 48000.0);
            EXPECT_FALSE (run.result);
            EXPECT_TRUE (run.trace.endsWith (c.ending)) << run.trace;
            EXPECT_EQ (run.whyNot, c.notice);
        });
    }
}

TEST (AudioGrooveImportFailures, LeaveTheLibraryUnchangedAndNotifyNobody)
{
    const auto writeSilence = swingloom::test::writeSilentAudio;
    const auto writeText = [] (const juce::File& file) { file.replaceWithText ("kick snare kick snare\n"); };
    const auto nothing = [] (const juce::File&) {};
    const auto manyChannels = "ERROR: Audio file has 4096 channels, more than the 64 a drum loop can have\n" + notExtracted;

    expectRefused ({
        { scratchFile ("silence.wav"), writeSilence, noTransients + notExtracted, noHitsNotice },
        { scratchFile ("notes.wav"), writeText, "ERROR: Could not create audio reader\n" + notExtracted,
          "\"notes.wav\" could not be read as a WAV, AIFF, FLAC or Ogg Vorbis file." },
        { scratchFile ("notes.txt"), writeText, "ERROR: Could not create audio reader\n" + notExtracted,
          "\"notes.txt\" could not be read as a WAV, AIFF, FLAC or Ogg Vorbis file." },
        { scratchFile ("gone.wav"), nothing, "BPM: 120.0\nERROR: Audio file does not exist\n",
          "The file \"gone.wav\" does not exist." },
        { juce::File(), nothing, "File: \nSample Rate: 48000.0 Hz, BPM: 120.0\nERROR: Audio file does not exist\n",
          "The file \"\" does not exist." },
        // JUCE's readers read no frame of this many channels, forever.
        { scratchFile ("many channels.wav"), claiming ({ 4096 }), manyChannels,
          "The audio file has 4096 channels; a drum loop can have at most 64." },
        { scratchFile ("many channels.aiff"), claiming ({ 4096 }), manyChannels,
          "The audio file has 4096 channels; a drum loop can have at most 64." },
        // A frame larger than the AIFF reader's buffer: it read no frame, forever.
        unreadableSamples ("1 x 65000 bits.aiff", { 1, 65000, 0x7fffff00 }),
        unreadableSamples ("2 x 24000 bits.aiff", { 2, 24000, 0x7fffff00 }),
        unreadableSamples ("64 x 800 bits.aiff", { 64, 800, 0x7fffff00 }),
        // Frames of no bytes: the reader divided by zero once the common chunk
        // came after the sound data, and read nothing before it.
        unreadableSamples ("0 bits, sound data first.aiff", { 2, 0, Claim::heldBytes, true }),
        unreadableSamples ("0 bits.aiff", { 2, 0 }),
        // Sizes the readers copy nothing of: the file read as silence.
        unreadableSamples ("12 bits.aiff", { 2, 12 }),
        unreadableSamples ("40 bits.aiff", { 2, 40 }),
        unreadableSamples ("12 bits.wav", { 2, 12 }),
        noReader ("0 bits.wav", { 2, 0 }),
        noReader ("40 bits.wav", { 2, 40 }),
        noReader ("65000 bits.wav", { 1, 65000 }),
        // Data chunks claiming far more than the file holds: what is missing
        // reads as silence, and only what is analysed is read.
        { scratchFile ("truncated.wav"), claiming ({ 2, 24, 0xffffff00 }), noTransients + notExtracted, noHitsNotice },
        { scratchFile ("truncated.aiff"), claiming ({ 2, 16, 0x7fffff00 }), noTransients + notExtracted, noHitsNotice },
        // Every channel of a compressed file is decoded, whichever are mixed.
        compressedChannels (9),
        compressedChannels (64),
    });
}

// Without the recorded samples these cases are reported as skipped, never
// passed unchecked.
TEST (AudioGrooveImportFailures, RecordedLoopsWithoutAGrooveAreRefused)
{
    const auto sparse = scratchFile ("sparse and slow.wav");
    const auto drenched = scratchFile ("drenched.wav");
    if (! writeSparseSlowLoop (sparse) || ! writeDrenchedLoop (drenched))
        SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

    const auto nothing = [] (const juce::File&) {};
    expectRefused ({
        // Too few strong hits to follow a tempo of the loop's own, and at the
        // host's tempo they land off the beats they were played on: no
        // groove, and the notice names both tempi.
        { sparse, nothing, "ERROR: The hits keep to another tempo - no groove can be taken from them\n" + notExtracted,
          "The hits do not fit a groove at the host's 120.0 BPM: they suggest 108.0 BPM. "
          "Set the host to 108.0 BPM and import the loop again." },
        // Drenched in echoes that rise as sharply as its ghost notes, and
        // played at 100 BPM: the notice names the loop's tempo, not its
        // echoes (at 100 BPM its hits keep to their grid, echoes and all).
        { drenched, nothing, "ERROR: The hits keep to another tempo - no groove can be taken from them\n" + notExtracted,
          "The hits do not fit a groove at the host's 120.0 BPM: they suggest 100.0 BPM. "
          "Set the host to 100.0 BPM and import the loop again." },
    });
}

// An eight-channel FLAC file at 192 kHz: of a compressed file only so many
// samples are decoded over all its channels, 10.9 seconds of this one. At
// 120 BPM its four bars (8 s) are read and it imports; at 60 and 75 BPM they
// (16 s and 12.8 s) run past what is read, and it is refused saying so,
// where it used to import a groove whose last bar or more was silent.
TEST (AudioGrooveImportCompressed, AFileReadLessFarThanItsFourBarsIsRefusedNotCutShort)
{
    constexpr double rate = 192000.0;
    constexpr int channels = AudioGrooveAnalysis::maxCompressedChannels;
    for (const double bpm : { 120.0, 75.0, 60.0 })
    {
        SCOPED_TRACE (bpm);
        auto loop = DrumLoop::groove (0.0f);
        loop.bpm = bpm;
        const auto file = scratchFile ("Eight channels at " + juce::String ((int) bpm) + ".flac");
        swingloom::test::writeAudioFile (loop.render (rate, channels, 48000.0), rate, file);

        EmptyTemplateLibrary library;
        const auto run = importAudio (*library, file, 48000.0, bpm);
        const double secondsRead = (double) (AudioGrooveAnalysis::maxSamplesDecoded / channels) / rate;
        if (bpm * secondsRead > 16.0 * 60.0)
        {
            ASSERT_TRUE (run.result) << run.trace;
            const Steps imported (*library->findTemplate (file.getFileNameWithoutExtension()));
            for (int step = 48; step < 64; ++step)
                EXPECT_EQ (imported.velocities[(size_t) step] > 0.0f, loop.hitAt (step).has_value()) << "step " << step;
            continue;
        }
        EXPECT_FALSE (run.result) << run.trace;
        EXPECT_TRUE (run.whyNot.startsWith ("The loop's four bars at " + juce::String (bpm, 1) + " BPM run past the first "
                                            + juce::String (secondsRead, 1) + " seconds of the file")) << run.whyNot;
    }
}
