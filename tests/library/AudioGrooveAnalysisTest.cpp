/*
 * Checks that audio groove analysis gives back the onsets and grid of drum loops rendered to disk
 * or handed in as readers. It also checks that the analysis fails with a set last trace line on
 * files it cannot use, and refuses sources whose channel count or rate it cannot use before
 * reading anything. Other tests check that it reads only as far as it analyses and falls back to
 * 120 BPM when the tempo is unusable. Each run captures what the analysis prints together with its
 * optional result, so tests check the trace text as well as the values, and show the trace when an
 * assertion fails. Files go to a scratch folder and are analysed by path. The BufferReader cases
 * record how far they were read in readEnd.
 */
#include "library/AudioGrooveAnalysis.h"
#include "support/BufferAudioReader.h"
#include "support/DrumLoopFixture.h"
#include "support/FlacLength.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

using swingloom::test::DrumLoop;
using BufferReader = swingloom::test::BufferAudioReader;
using swingloom::test::StdoutCapture;

namespace
{
    // Both bound how far each step of the mapping may differ from the loop's own offset and
    // velocity for that step. Velocity is an absolute difference in level.
    constexpr float timingTolerance = 0.01f;   // fraction of a step
    constexpr float velocityTolerance = 0.03f;

    // Tests match these with endsWith, so the trailing newline is part of what must be printed
    // last.
    const char* const noTransientsLine = "ERROR: No transients detected - audio may be too quiet or lack rhythmic content\n";
    const char* const noReaderLine = "ERROR: Could not create audio reader\n";

    // The folder is created before the child is returned so that writing the file cannot fail for
    // want of it. A name used again gives the same path, so a later case overwrites the earlier
    // file.
    juce::File scratchFile (const juce::String& name)
    {
        auto folder = swingloom::test::processScratchFolder().getChildFile ("audio");
        folder.createDirectory();
        return folder.getChildFile (name);
    }

    // The optional holds no value when the analysis failed. The trace then holds the reason and is
    // streamed into the failure message.
    struct AnalysisRun
    {
        std::optional<AudioGrooveAnalysis> analysis;
        juce::String trace;
    };

    // The capture starts before the call and ends after it, so the trace holds only this call's
    // output. The default of 120 BPM is why the failure test expects "Target BPM: 120.0".
    AnalysisRun analyseFile (const juce::File& file, double bpm = 120.0)
    {
        StdoutCapture capture;
        auto analysis = AudioGrooveAnalysis::analyseFile (file, bpm);
        return { std::move (analysis), capture.finish() };
    }

    // Takes the reader by reference so that a BufferReader's readEnd can be inspected once the
    // analysis returns.
    AnalysisRun analyseReader (juce::AudioFormatReader& reader, double bpm = 120.0)
    {
        StdoutCapture capture;
        auto analysis = AudioGrooveAnalysis::analyseReader (reader, bpm);
        return { std::move (analysis), capture.finish() };
    }
}

// ---------------------------------------------------------------------------
// Drum loops written to disk come back as the groove they were rendered with.

using LoopParams = std::tuple<float, const char*, double>; // swing, extension, sample rate

class RenderedLoopImport : public ::testing::TestWithParam<LoopParams>
{
};

TEST_P (RenderedLoopImport, GivesTheRenderedTimingsAndVelocities)
{
    // Each instance gets one combination of swing, file extension and sample rate.
    const auto [swing, extension, rate] = GetParam();

    // Five bars, so the file runs on past the four bars that are analysed.
    const auto loop = DrumLoop::groove (swing, 5);
    // The stride comes from the same 120 BPM grid the analysis uses. It sets the tolerance on
    // gridStart below: exact when it is 1, otherwise within 4 × stride samples (for example 8
    // samples for a stride of 2).
    const int stride = AudioGrooveGrid::forTempo (120.0, rate).analysisStride();
    const auto audio = loop.render (rate, 2, rate / stride);
    const auto file = scratchFile ("loop" + juce::String (extension));
    swingloom::test::writeAudioFile (audio, rate, file);

    const auto run = analyseFile (file);
    ASSERT_TRUE (run.analysis.has_value()) << run.trace;
    EXPECT_TRUE (run.trace.contains ("Audio: 2 channels, " + juce::String (rate, 0) + " Hz, "
                                     + juce::String (audio.getNumSamples()) + " samples"));
    // At 120 BPM four bars last 8 s, so this is 384000 samples at 48 kHz and 768000 at 96 kHz.
    EXPECT_EQ (run.analysis->grid.fourBarSamples, (juce::int64) (8.0 * rate));

    // The mapping prints too. Its output is captured only to keep it off the test's stdout, and it
    // is then thrown away.
    StdoutCapture mappingTrace;
    const auto mapping = AudioGrooveMapping::fromOnsets (run.analysis->onsets, run.analysis->grid);
    mappingTrace.finish();

    // Where a file is analysed at a lower rate, its hits are placed to a few
    // samples of that rate.
    EXPECT_NEAR ((double) mapping.gridStart, (double) loop.hitPosition (loop.hits.front(), rate), stride == 1 ? 0.0 : 4.0 * stride);
    // A sixteenth note at 120 BPM lasts 0.125 s, so the step is rate / 8: 6000 samples at 48 kHz.
    EXPECT_DOUBLE_EQ (mapping.gridStep, rate / 8.0);
    EXPECT_EQ (mapping.unusedOnsets, 0) << "only the hits of the first four bars are found";

    // A step must be mapped exactly when the loop has a hit there. Unmapped steps are expected to
    // have zero timing and velocity.
    for (int step = 0; step < AudioGrooveMapping::numSteps; ++step)
    {
        SCOPED_TRACE ("step " + juce::String (step));
        const auto hit = loop.hitAt (step);
        ASSERT_EQ (mapping.mapped[(size_t) step], hit.has_value());
        EXPECT_NEAR (mapping.timings[(size_t) step], hit ? hit->offset : 0.0f, timingTolerance);
        EXPECT_NEAR (mapping.velocities[(size_t) step], hit ? hit->velocity : 0.0f, velocityTolerance);
    }
}

// Builds names such as "SwungFlac96000". The rate is cast to int because a test name may not
// contain a decimal point.
static std::string loopName (const ::testing::TestParamInfo<LoopParams>& info)
{
    const auto swing = std::get<0> (info.param);
    const auto extension = juce::String (std::get<1> (info.param));
    const auto rate = std::get<2> (info.param);
    return std::string (swing > 0.0f ? "Swung" : "Straight") + (extension == ".wav" ? "Wav" : "Flac")
         + std::to_string ((int) rate);
}

// Combine gives 2 × 2 × 2 = 8 instances.
INSTANTIATE_TEST_SUITE_P (StraightAndSwung, RenderedLoopImport,
                          ::testing::Combine (::testing::Values (0.0f, 0.25f),
                                              ::testing::Values (".wav", ".flac"),
                                              ::testing::Values (48000.0, 96000.0)),
                          loopName);

// ---------------------------------------------------------------------------
// Files that give no groove.

TEST (AudioGrooveAnalysis, FailsOnFilesWithoutAReaderOrWithoutHits)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        const char* line;
    };

    const auto writeSilence = swingloom::test::writeSilentAudio;
    const auto writeText = [] (const juce::File& file) { file.replaceWithText ("kick snare kick snare\n"); };
    const auto makeNothing = [] (const juce::File& file) { file.deleteFile(); };

    // A silent WAV is read but has no transients. Text gets no reader whatever its extension, and
    // a missing file ends with the same no-reader line.
    const Case cases[] = {
        { "silence.wav", writeSilence, noTransientsLine },
        { "notes.txt", writeText, noReaderLine },
        { "notes.wav", writeText, noReaderLine },
        { "missing.aiff", makeNothing, noReaderLine },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = scratchFile (c.name);
        c.make (file);

        const auto run = analyseFile (file);
        EXPECT_FALSE (run.analysis.has_value());
        // The header names the file by name only and the target tempo to one decimal, both before
        // any error.
        EXPECT_TRUE (run.trace.startsWith ("\n=== ADVANCED GROOVE EXTRACTION WITH TEMPO GRID LOCKING ===\n"
                                           "File: " + juce::String (c.name) + "\nTarget BPM: 120.0\n"))
            << run.trace;
        EXPECT_TRUE (run.trace.endsWith (c.line)) << run.trace;
    }
}

// The frames of a WAV or AIFF file are decoded and mixed straight from its
// bytes: the onsets are those of the same file read through JUCE's reader,
// whatever its size of sample, byte order, channels and rate, and however
// it was cut short (the reader reads silence past the end of what is there,
// a part of a frame included).
TEST (AudioGrooveAnalysis, DecodesAFilesFramesAsItsReaderReadsThem)
{
    // A bytesCut of zero leaves the written file whole.
    struct Case
    {
        const char* name;
        int bits, channels;
        double rate;
        juce::int64 bytesCut = 0;
    };

    // In the last case 24-bit stereo frames are 6 bytes, so 3 × 48000 × 6 + 4 bytes removes three
    // seconds plus 4 bytes. The file then ends partway through a frame.
    const Case cases[] = {
        { "16 bits.wav", 16, 2, 48000.0 },
        { "24 bits.wav", 24, 2, 44100.0 },
        { "32-bit floats.wav", 32, 2, 48000.0 },
        { "16 bits.aiff", 16, 1, 48000.0 },
        { "24 bits.aiff", 24, 3, 96000.0 },
        { "8 channels at 192 kHz.wav", 24, 8, 192000.0 },
        { "cut in a frame.wav", 24, 2, 48000.0, 3 * 48000 * 6 + 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The channels differ: each is the loop at its own level.
        auto audio = DrumLoop::groove (0.0f).render (c.rate, c.channels);
        // The channels get gains of 1, 1/2, 1/3 and so on. A mix that dropped, repeated or
        // reordered channels would then change the velocities.
        for (int channel = 0; channel < c.channels; ++channel)
            audio.applyGain (channel, 0, audio.getNumSamples(), 1.0f / (float) (channel + 1));
        const auto file = scratchFile (c.name);
        swingloom::test::writeAudioFile (audio, c.rate, file, c.bits);
        // Truncates the file in place. The header still claims the full length.
        if (c.bytesCut > 0)
            std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) (file.getSize() - c.bytesCut));

        const auto decoded = analyseFile (file);
        // The reference is JUCE's own reader for the same file, analysed through analyseReader.
        // The onset samples must match exactly, and velocity and confidence must match within
        // 1e-4.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        const auto read = analyseReader (*reader);
        ASSERT_TRUE (decoded.analysis.has_value() && read.analysis.has_value()) << decoded.trace;
        // This line in the trace shows that the file's bytes were decoded directly and the reader
        // was not used.
        EXPECT_TRUE (decoded.trace.contains ("Decoding the file's " + juce::String (c.bits) + "-bit frames\n")) << decoded.trace;

        const auto& onsets = decoded.analysis->onsets;
        const auto& expected = read.analysis->onsets;
        ASSERT_EQ (onsets.size(), expected.size());
        // Requiring at least 8 onsets keeps the comparison from passing on two empty lists.
        ASSERT_GE (onsets.size(), 8u);
        for (size_t i = 0; i < onsets.size(); ++i)
        {
            EXPECT_EQ (onsets[i].sample, expected[i].sample) << i;
            EXPECT_NEAR (onsets[i].velocity, expected[i].velocity, 1.0e-4f) << i;
            EXPECT_NEAR (onsets[i].confidence, expected[i].confidence, 1.0e-4f) << i;
        }
    }
}

// A FLAC file whose header gives no length: its reader decodes all it is
// handed to count the samples, which was the whole file, however long. It is
// handed as much as is analysed, and the loop comes back all the same.
TEST (AudioGrooveAnalysis, AFlacFileOfNoLengthIsMeasuredOnlyAsFarAsIsAnalysed)
{
    constexpr double rate = 48000.0;
    const auto loop = DrumLoop::groove (0.0f);
    auto audio = loop.render (rate);
    const int loopLength = audio.getNumSamples();
    const int length = (int) (120.0 * rate);
    // Extends the buffer to 120 s while keeping the loop. The samples added after it are cleared
    // to silence.
    audio.setSize (2, length, true, true);

    // Noise, which does not compress, after what is analysed.
    juce::Random random (3);
    // The noise starts one second after what is analysed, so everything beyond that point makes
    // the FLAC file large.
    const int noiseStart = (int) (AudioGrooveGrid::forTempo (120.0, rate).analysedSamples() + rate);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = noiseStart; i < length; ++i)
            audio.setSample (channel, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    const auto file = scratchFile ("no length.flac");
    swingloom::test::writeAudioFile (audio, rate, file);
    // Without a length in the header, the reader has to count the samples by decoding what it is
    // handed.
    ASSERT_TRUE (swingloom::test::eraseFlacLength (file));

    const auto run = analyseFile (file);
    ASSERT_TRUE (run.analysis.has_value()) << run.trace;
    // Reads the sample count printed after the channel and rate, which is the length the reader
    // measured. It must cover the analysed span but stop short of the whole file.
    const auto measured = run.trace.fromFirstOccurrenceOf ("Audio: 2 channels, 48000 Hz, ", false, false).getLargeIntValue();
    EXPECT_GE (measured, run.analysis->grid.analysedSamples()) << run.trace;
    EXPECT_LT (measured, length) << run.trace;

    size_t hits = 0;
    // Counts only the hits that start inside the rendered loop. Positions past loopLength fall in
    // the padding.
    for (const auto& hit : loop.hits)
        hits += loop.hitPosition (hit, rate) < loopLength ? 1 : 0;
    EXPECT_EQ (run.analysis->onsets.size(), hits);
}

// ---------------------------------------------------------------------------
// Sources whose numbers cannot be worked with.

TEST (AudioGrooveAnalysis, RefusesSourcesWithoutChannelsTooManyOrWithoutAUsableRate)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        double bpm;
        const char* line;
    };

    // 65 is one channel above the limit of 64. The three rates are zero, negative and far beyond
    // any real recording.
    const Case cases[] = {
        { "no channels", 0, 48000.0, 120.0, "ERROR: Audio file has no channels\n" },
        { "more channels than a drum loop has", 65, 48000.0, 120.0,
          "ERROR: Audio file has 65 channels, more than the 64 a drum loop can have\n" },
        { "more channels than a reader can read a frame of", 4096, 48000.0, 120.0,
          "ERROR: Audio file has 4096 channels, more than the 64 a drum loop can have\n" },
        { "rate zero", 2, 0.0, 120.0, "ERROR: Audio file has an invalid sample rate\n" },
        { "negative rate", 2, -48000.0, 120.0, "ERROR: Audio file has an invalid sample rate\n" },
        { "a rate no recording has", 2, 1.0e9, 120.0, "ERROR: Audio file has an invalid sample rate\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The reader claims 2^40 samples, so reading the whole source would show up in readEnd.
        BufferReader reader (c.channels, c.rate, (juce::int64) 1 << 40);
        const auto run = analyseReader (reader, c.bpm);
        EXPECT_FALSE (run.analysis.has_value());
        EXPECT_TRUE (run.trace.endsWith (c.line)) << run.trace;
        // A readEnd of zero shows that each refusal happens before the first read.
        EXPECT_EQ (reader.readEnd, 0) << "nothing is read";
    }
}

// However long the file, only a lead-in and four bars at the slowest tempo the
// grid may follow are read.
TEST (AudioGrooveAnalysis, ReadsOnlyWhatItAnalyses)
{
    // Eight bars run past the four that are analysed, and the reader claims far more samples
    // still.
    const auto loop = DrumLoop::groove (0.0f, 8);
    BufferReader reader (2, 48000.0, (juce::int64) 1 << 40, loop.render (48000.0));

    const auto run = analyseReader (reader);
    ASSERT_TRUE (run.analysis.has_value()) << run.trace;
    const auto analysed = run.analysis->grid.analysedSamples();
    // The reader stops exactly at the end of the analysed span, the lead-in included.
    EXPECT_EQ (reader.readEnd, analysed);
    EXPECT_TRUE (run.trace.contains ("Analysing the first " + juce::String (analysed / 48000.0, 2) + " seconds\n"));

    size_t hitsRead = 0;
    for (const auto& hit : loop.hits)
        hitsRead += loop.hitPosition (hit, 48000.0) < analysed - TransientDetector::frameSize ? 1 : 0;
    EXPECT_EQ (run.analysis->onsets.size(), hitsRead);
    // At 48 kHz, sample 960 is 0.020 s. The list stops at 20 onsets, numbered 0 to 19.
    EXPECT_TRUE (run.trace.contains ("\n=== RAW ONSET POSITIONS (first 20) ===\n"
                                     "  Onset  0: sample=    960, time=0.020s, vel=1.000, conf=1.000\n"));
    EXPECT_TRUE (run.trace.contains ("  Onset 19: "));
    EXPECT_FALSE (run.trace.contains ("  Onset 20: "));
}

// A file of many channels at a high rate is read only as far as the samples
// read over all its channels allow, whatever its length; a compressed one,
// every channel of which is decoded, only as far as the samples decoded allow.
TEST (AudioGrooveAnalysis, ReadsAFileOfManyChannelsOnlyAsFarAsItsSamplesAllow)
{
    struct Case
    {
        juce::String format;
        int channels;
        juce::int64 samples;
    };

    // The format name passed to BufferReader decides which limit applies. The expected readEnd is
    // the sample limit divided by the channel count.
    const Case cases[] = {
        { "Buffer", AudioGrooveAnalysis::maxChannels, AudioGrooveAnalysis::maxSamplesRead },
        { juce::FlacAudioFormat().getFormatName(), AudioGrooveAnalysis::maxCompressedChannels,
          AudioGrooveAnalysis::maxSamplesDecoded },
        { juce::OggVorbisAudioFormat().getFormatName(), AudioGrooveAnalysis::maxCompressedChannels,
          AudioGrooveAnalysis::maxSamplesDecoded },
    };

    const auto loop = DrumLoop::groove (0.0f);
    // At 384 kHz the analysis keeps one sample in 8, which gives the 48000 Hz in the expected
    // trace line.
    const auto audio = loop.render (384000.0, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        BufferReader reader (c.channels, 384000.0, (juce::int64) 1 << 40, audio, BufferReader::AfterTheEnd::silence, c.format);

        const auto run = analyseReader (reader);
        ASSERT_TRUE (run.analysis.has_value()) << run.trace;
        EXPECT_EQ (reader.readEnd, c.samples / c.channels);
        EXPECT_LT (reader.readEnd, run.analysis->grid.analysedSamples());
        EXPECT_TRUE (run.trace.contains ("Analysing at 48000 Hz: one of every 8 samples, after a low-pass\n")) << run.trace;
    }
}

TEST (AudioGrooveAnalysis, AnUnusableTempoFallsBackTo120Bpm)
{
    const auto audio = DrumLoop::groove (0.0f).render (48000.0);

    // Zero, negative and NaN tempi each fall back to 120 BPM.
    for (double bpm : { 0.0, -90.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (bpm);
        BufferReader reader (2, 48000.0, audio.getNumSamples(), audio);
        const auto run = analyseReader (reader, bpm);
        ASSERT_TRUE (run.analysis.has_value()) << run.trace;
        EXPECT_EQ (run.analysis->grid.bpm, 120.0);
        EXPECT_TRUE (run.trace.contains ("using 120.0 BPM\n"));
        // 60 / 120 gives 0.5 s per beat. Four beats make 2 s per bar, four bars make 8 s, and 8 s
        // × 48000 gives 384000 samples. Dividing by 64 sixteenth notes gives 6000.0 samples per
        // step.
        EXPECT_TRUE (run.trace.contains ("  0.500 seconds per beat (BPM 120.0)\n"
                                         "  2.000 seconds per bar (4 beats)\n"
                                         "  8.000 seconds for 4 bars (64 sixteenth notes)\n"
                                         "  384000 samples for 4 bars\n"
                                         "  6000.0 samples per sixteenth note\n"));
    }
}
