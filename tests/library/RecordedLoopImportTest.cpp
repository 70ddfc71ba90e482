// Drum loops made of recorded samples, imported as a user would import them:
// the groove must hold the loop's hits on their steps, at their timings.
#include "diagnostics/DeferredTrace.h"
#include "library/AudioGrooveAnalysis.h"
#include "library/TemplateLibraryFixture.h"
#include "support/BufferAudioReader.h"
#include "support/DelayLineReverb.h"
#include "support/DrumLoopFixture.h"
#include "support/GrooveComparison.h"
#include "support/RecordedDrumLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>

using swingloom::test::DrumSampleKit;
using swingloom::test::EmptyTemplateLibrary;
using swingloom::test::GrooveFigures;
using swingloom::test::PlacedHit;
using swingloom::test::RecordedDrumLoop;
using swingloom::test::SampleHit;
using swingloom::test::StdoutCapture;

namespace
{
    // What an import must achieve on every loop.
    constexpr double minFoundShare = 0.95;    // of the loop's hit steps
    constexpr double maxInventedShare = 0.05; // of the groove's sounding steps
    constexpr double maxMeanTimingError = 0.03;  // fraction of a step
    constexpr double maxWorstTimingError = 0.08;

    const juce::String rockKick ("GMRockKit/Kick-Hard.wav");
    const juce::String rockSoftKick ("GMRockKit/Kick-Soft.wav");
    const juce::String rockSnare ("GMRockKit/Snare-Hard.wav");
    const juce::String rockGhostSnare ("GMRockKit/Snare-Softest.wav");
    const juce::String rockHat ("GMRockKit/HatClosed-Hard.wav");
    const juce::String rockSoftHat ("GMRockKit/HatClosed-Soft.wav");
    const juce::String rockOpenHat ("GMRockKit/HatOpen-Hard.wav");
    const juce::String machineKick ("TR808EmulationKit/808_Kick_Long.flac");
    const juce::String machineSnare ("TR808EmulationKit/808_Snare_1.flac");
    const juce::String machineHat ("TR808EmulationKit/808_Hat_Closed.flac");

    /** Adds the bar's pattern to every one of the loop's bars. */
    void everyBar (RecordedDrumLoop& loop, const std::vector<SampleHit>& bar)
    {
        for (int b = 0; b < loop.bars; ++b)
            for (auto hit : bar)
            {
                hit.step += 16 * b;
                loop.hits.push_back (hit);
            }
    }

    /** A rock beat in straight eighths; its first hit starts on the file's first sample. */
    RecordedDrumLoop straightEighths()
    {
        RecordedDrumLoop loop { "Straight eighths", 120.0, 0.0 };
        everyBar (loop, { { rockKick, 0 }, { rockKick, 8 }, { rockSnare, 4 }, { rockSnare, 12 },
                          { rockHat, 0, 0.0f, 0.9f }, { rockSoftHat, 2 }, { rockHat, 4, 0.0f, 0.9f },
                          { rockSoftHat, 6 }, { rockHat, 8, 0.0f, 0.9f }, { rockSoftHat, 10 },
                          { rockHat, 12, 0.0f, 0.9f }, { rockSoftHat, 14 } });
        for (int bar : { 1, 3 })
            loop.hits.push_back ({ rockSoftKick, 16 * bar + 10, 0.0f, 0.8f });
        return loop;
    }

    /** Sixteenth hats whose odd steps are swung a quarter of a step late. */
    RecordedDrumLoop swungSixteenths()
    {
        RecordedDrumLoop loop { "Swung sixteenths", 96.0, 0.03 };
        std::vector<SampleHit> bar { { rockKick, 0 }, { rockKick, 8 }, { rockSnare, 4 }, { rockSnare, 12 } };
        for (int step = 0; step < 16; ++step)
            bar.push_back (step % 2 == 0 ? SampleHit { rockHat, step, 0.0f, 0.8f }
                                         : SampleHit { rockSoftHat, step, 0.25f, 0.7f });
        everyBar (loop, bar);
        return loop;
    }

    /** Funk: quiet snare ghost notes a tenth of a step early, and an open hat
        ringing into the last ghost note of the bar. */
    RecordedDrumLoop funkGhostNotes()
    {
        RecordedDrumLoop loop { "Funk ghost notes", 100.0, 0.01 };
        everyBar (loop, { { rockKick, 0 }, { rockSoftKick, 3, 0.0f, 0.8f }, { rockKick, 10 },
                          { rockSnare, 4 }, { rockSnare, 12 },
                          { rockGhostSnare, 7, -0.1f, 0.5f }, { rockGhostSnare, 9, -0.1f, 0.5f },
                          { rockGhostSnare, 15, -0.1f, 0.5f },
                          { rockHat, 0, 0.0f, 0.8f }, { rockSoftHat, 2 }, { rockHat, 4, 0.0f, 0.8f },
                          { rockSoftHat, 6 }, { rockHat, 8, 0.0f, 0.8f }, { rockSoftHat, 10 },
                          { rockHat, 12, 0.0f, 0.8f }, { rockOpenHat, 14, 0.0f, 0.7f } });
        return loop;
    }

    /** A drum machine: a long booming kick under everything and a snare laid
        back behind the beat. */
    RecordedDrumLoop drumMachine()
    {
        RecordedDrumLoop loop { "Drum machine", 110.0, 0.0 };
        everyBar (loop, { { machineKick, 0 }, { machineKick, 7, 0.0f, 0.8f }, { machineKick, 10 },
                          { machineSnare, 4, 0.12f }, { machineSnare, 12, 0.12f },
                          { machineHat, 0, 0.0f, 0.6f }, { machineHat, 2, 0.0f, 0.6f }, { machineHat, 6, 0.0f, 0.6f },
                          { machineHat, 8, 0.0f, 0.6f }, { machineHat, 10, 0.0f, 0.6f },
                          { machineHat, 14, 0.0f, 0.6f } });
        return loop;
    }

    /** Kick on 1 and 3, snare on 2 and 4, hats on the beats and on the "and"
        swung to the share of the beat, at the host's tempo. */
    std::function<RecordedDrumLoop()> swungEighths (int percent, double bpm = 120.0)
    {
        return [percent, bpm] {
            RecordedDrumLoop loop { "Swung eighths " + juce::String (percent) + " % at " + juce::String (bpm), bpm, 0.0 };
            const float late = 4.0f * (float) percent / 100.0f - 2.0f; // steps after the "and"
            std::vector<SampleHit> bar { { rockKick, 0 }, { rockKick, 8 }, { rockSnare, 4 }, { rockSnare, 12 } };
            for (int beat = 0; beat < 4; ++beat)
            {
                bar.push_back ({ rockHat, 4 * beat, 0.0f, 0.8f });
                bar.push_back ({ rockSoftHat, 4 * beat + 2, late });
            }
            everyBar (loop, bar);
            return loop;
        };
    }

    /** The kick on the "and" of 1 and 3, louder than the soft hats on every
        eighth, the first of which starts the file. */
    RecordedDrumLoop kickOnTheAnd()
    {
        RecordedDrumLoop loop { "Kick on the and", 120.0, 0.0 };
        std::vector<SampleHit> bar { { rockKick, 2 }, { rockKick, 10 }, { rockSnare, 4 }, { rockSnare, 12 } };
        for (int step = 0; step < 16; step += 2)
            bar.push_back ({ rockSoftHat, step, 0.0f, 0.4f });
        everyBar (loop, bar);
        return loop;
    }

    /** 6/8 in eighth notes, bars of twelve sixteenths: a soft kick on 1, the
        snare on 4 and soft hats on every eighth. */
    RecordedDrumLoop sixEight()
    {
        RecordedDrumLoop loop { "Six-eight", 100.0, 0.0 };
        for (int bar = 0; bar * 12 < 64; ++bar)
        {
            for (int eighth = 0; eighth < 6 && bar * 12 + 2 * eighth < 64; ++eighth)
                loop.hits.push_back ({ rockSoftHat, bar * 12 + 2 * eighth, 0.0f, 0.5f });
            loop.hits.push_back ({ rockSoftKick, bar * 12 });
            if (bar * 12 + 6 < 64)
                loop.hits.push_back ({ rockSnare, bar * 12 + 6 });
        }
        return loop;
    }

    /** Kick and snare on the quarter notes, nothing else. */
    RecordedDrumLoop quarterNotes()
    {
        RecordedDrumLoop loop { "Quarter notes", 120.0, 0.0 };
        everyBar (loop, { { rockKick, 0 }, { rockSnare, 4 }, { rockKick, 8 }, { rockSnare, 12 } });
        return loop;
    }

    /** Six strong hits in four bars (kicks on 1 of bars 1 and 3, snares on 4
        of every bar) over quiet hats on the "and" of every beat. */
    RecordedDrumLoop sparseLoop (double bpm)
    {
        RecordedDrumLoop loop { "Sparse", bpm, 0.0 };
        for (int step : { 0, 32 })
            loop.hits.push_back ({ rockKick, step });
        for (int step : { 12, 28, 44, 60 })
            loop.hits.push_back ({ rockSnare, step });
        for (int step = 2; step < 64; step += 4)
            loop.hits.push_back ({ rockSoftHat, step, 0.0f, 0.3f });
        return loop;
    }

    /** The gain that puts a sample's peak the decibels below another's. */
    float gainBelow (const DrumSampleKit& kit, const juce::String& sample, const juce::String& reference, float decibels)
    {
        const auto peak = [&kit] (const juce::String& name) {
            const auto& audio = kit.sample (name);
            return audio.getMagnitude (0, 0, audio.getNumSamples());
        };
        return peak (reference) / peak (sample) * juce::Decibels::decibelsToGain (-decibels);
    }

    /** Kicks and snares on the beats, and closed hats the decibels below the
        kick's peak on every odd sixteenth between them. */
    std::function<RecordedDrumLoop()> ghostHats (float decibels)
    {
        return [decibels] {
            RecordedDrumLoop loop { "Ghost hats " + juce::String (decibels) + " dB", 120.0, 0.0 };
            const auto kit = DrumSampleKit::load ({ rockKick, rockHat });
            const float hatGain = kit ? gainBelow (*kit, rockHat, rockKick, decibels) : 0.0f;
            std::vector<SampleHit> bar { { rockKick, 0 }, { rockSnare, 4 }, { rockKick, 8 }, { rockSnare, 12 } };
            for (int step = 1; step < 16; step += 2)
                bar.push_back ({ rockHat, step, 0.0f, hatGain });
            everyBar (loop, bar);
            return loop;
        };
    }

    /** The funk loop after a lead-in of the seconds, with a pickup of ghost
        notes on the sixteenths before its first downbeat when asked. */
    std::function<RecordedDrumLoop()> funkAfterLeadIn (double seconds, int pickupSteps = 0)
    {
        return [seconds, pickupSteps] {
            auto loop = funkGhostNotes();
            loop.name << ", " << juce::String (seconds) << " s lead-in" << (pickupSteps > 0 ? " and pickup" : "");
            loop.leadInSeconds = seconds;
            for (int step = -pickupSteps; step < 0; ++step)
                loop.hits.push_back ({ rockGhostSnare, step, 0.0f, 0.5f });
            return loop;
        };
    }

    using Treatment = std::function<void (juce::AudioBuffer<float>&, double)>;

    /** JUCE's room reverb: a wet signal of the gain against the dry one (a
        quarter is 12 dB below it, a half 6 dB), in a room of the size (one of
        0.786 rings for about 2.5 s), the file running on for the tail's
        seconds. */
    Treatment roomReverb (float roomSize, float wetGain, double tailSeconds = 0.0)
    {
        return [=] (juce::AudioBuffer<float>& audio, double rate) {
            juce::Reverb reverb;
            juce::Reverb::Parameters parameters;
            parameters.roomSize = roomSize;
            parameters.damping = 0.3f;
            parameters.wetLevel = wetGain / 3.0f; // the reverb scales its wet signal by 3
            parameters.dryLevel = 1.0f / 2.0f;    // and its dry signal by 2
            parameters.width = 1.0f;
            reverb.setParameters (parameters);
            reverb.setSampleRate (rate);
            audio.setSize (audio.getNumChannels(), audio.getNumSamples() + (int) (tailSeconds * rate), true, true);
            if (audio.getNumChannels() == 2)
                reverb.processStereo (audio.getWritePointer (0), audio.getWritePointer (1), audio.getNumSamples());
            else
                reverb.processMono (audio.getWritePointer (0), audio.getNumSamples());
        };
    }

    /** A reverb of delay lines, whose early echoes are sparse and whose low
        modes beat: its tail and its level against the dry signal. */
    Treatment delayLineReverb (double tailSeconds, double wetDecibels)
    {
        return [=] (juce::AudioBuffer<float>& audio, double rate) {
            swingloom::test::addDelayLineReverb (audio, rate, tailSeconds, wetDecibels);
        };
    }

    /** White noise 40 dB below full scale (RMS) under the whole file. */
    void addNoise (juce::AudioBuffer<float>& audio, double)
    {
        juce::Random random (40);
        const float amplitude = juce::Decibels::decibelsToGain (-40.0f) * std::sqrt (3.0f);
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.addSample (channel, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    }

    /** The loop of the synthetic fixture, swung, as the same kind of truth. */
    RecordedDrumLoop syntheticFixture()
    {
        const auto fixture = swingloom::test::DrumLoop::groove (0.25f);
        RecordedDrumLoop loop { "Synthetic fixture", fixture.bpm, fixture.leadInSeconds };
        for (const auto& hit : fixture.hits)
            loop.hits.push_back ({ {}, hit.step, hit.offset, hit.velocity });
        return loop;
    }

    struct CorpusLoop
    {
        const char* id;
        std::function<RecordedDrumLoop()> make;
        bool synthetic = false;
        double hostTempoFactor = 1.0; ///< the host's tempo over the loop's
        Treatment treat = {};
        double minFound = minFoundShare;
    };

    // The hat right after each hard snare sits under the ring of its wires,
    // which is as loud as the hat above 4 kHz: a quarter of the ghost hats.
    constexpr double ghostHatsFound = 0.75;

    const CorpusLoop corpus[] = {
        { "StraightEighths", straightEighths },
        { "SwungSixteenths", swungSixteenths },
        { "FunkGhostNotes", funkGhostNotes },
        { "DrumMachine", drumMachine },
        { "SyntheticFixture", syntheticFixture, true },
        { "GhostHats24dB", ghostHats (24.0f), false, 1.0, {}, ghostHatsFound },
        { "GhostHats30dB", ghostHats (30.0f), false, 1.0, {}, ghostHatsFound },
        { "FunkLeadIn250ms", funkAfterLeadIn (0.25) },
        { "FunkLeadIn1s", funkAfterLeadIn (1.0) },
        { "FunkLeadIn2s", funkAfterLeadIn (2.0) },
        { "FunkLeadInAndPickup", funkAfterLeadIn (1.0, 2) },
        { "SlowerThanTheHost", straightEighths, false, 1.05 },
        { "FasterThanTheHost", funkGhostNotes, false, 1.0 / 1.05 },
        { "Reverb", funkGhostNotes, false, 1.0, roomReverb (0.85f, 0.25f) },
        // Wet rooms 6 dB below the loop, ringing for 2.5 s: their swells rise
        // as far as a soft hat, and its hits are found without them.
        { "WetRoom", funkGhostNotes, false, 1.0, roomReverb (0.786f, 0.5f, 4.0) },
        { "WetDelayLineRoom", straightEighths, false, 1.0, delayLineReverb (2.5, -6.0) },
        { "WetDelayLineRoomSwung", swungEighths (62), false, 1.0, delayLineReverb (2.5, -6.0) },
        // A drenched room as loud as the loop, ringing for 4 s: its echoes
        // drown some hats, and the hits found land on their steps at the
        // host's tempo (it was taken at twice the tempo, with steps invented).
        { "DrenchedDelayLineRoom", straightEighths, false, 1.0, delayLineReverb (4.0, 0.0), 0.75 },
        { "Noise40dB", straightEighths, false, 1.0, addNoise },
        { "SwungEighths58", swungEighths (58) },
        { "SwungEighths62", swungEighths (62) },
        { "SwungEighths66", swungEighths (66) },
        { "SwungEighths62At85", swungEighths (62, 85.0) },
        { "KickOnTheAnd", kickOnTheAnd },
        { "SparseOnTheHostsTempo", [] { return sparseLoop (120.0); } },
        { "QuarterNotesSlowerThanTheHost", quarterNotes, false, 1.05 },
    };

    /** How an imported groove compares with the loop's hits, each on the
        step nearest to where it was played at its offset (the earliest of a
        step's hits), all alike in loudness. */
    GrooveFigures compare (const GrooveTemplate& groove, const std::map<int, float>& hitSteps)
    {
        std::vector<PlacedHit> hits;
        for (const auto& [step, offset] : hitSteps)
            hits.push_back ({ step + (double) offset });
        return swingloom::test::compareGroove (groove, hits);
    }
}

using CorpusParams = std::tuple<int, double>; // loop index, sample rate

class RecordedLoopImport : public ::testing::TestWithParam<CorpusParams>
{
};

TEST_P (RecordedLoopImport, FindsTheHitsOnTheirStepsAndTimings)
{
    const auto [index, rate] = GetParam();
    const auto& entry = corpus[index];
    const auto loop = entry.make();

    juce::AudioBuffer<float> audio;
    if (entry.synthetic)
    {
        audio = swingloom::test::DrumLoop::groove (0.25f).render (rate);
    }
    else
    {
        const auto kit = DrumSampleKit::load (loop.sampleNames());
        if (! kit)
            SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();
        audio = loop.render (*kit, rate);
    }
    if (entry.treat)
        entry.treat (audio, rate);

    const auto file = swingloom::test::scratchFile (juce::String (entry.id) + juce::String ((int) rate) + ".wav");
    swingloom::test::writeAudioFile (audio, rate, file);

    EmptyTemplateLibrary library;
    StdoutCapture capture;
    juce::String whyNot;
    const bool imported = library->importAudioGroove (file, 48000.0, loop.bpm * entry.hostTempoFactor, &whyNot);
    const auto trace = capture.finish();
    ASSERT_TRUE (imported) << trace;

    const auto* groove = library->findTemplate (file.getFileNameWithoutExtension());
    ASSERT_NE (groove, nullptr);
    const auto figures = compare (*groove, loop.hitSteps());
    printTrace ("%s at %.0f Hz: found %d of %d hit steps (%.1f %%), invented %d of %d (%.1f %%), "
                "timing error mean %.4f, worst %.4f (step %d)\n",
                loop.name.toRawUTF8(), rate, figures.found, figures.hitSteps, 100.0 * figures.foundShare(),
                figures.invented, figures.soundingSteps, 100.0 * figures.inventedShare(),
                figures.meanTimingError, figures.worstTimingError, figures.worstStep);
    RecordProperty ("found_percent", juce::String (100.0 * figures.foundShare(), 1).toStdString());
    RecordProperty ("invented_percent", juce::String (100.0 * figures.inventedShare(), 1).toStdString());
    RecordProperty ("mean_timing_error", juce::String (figures.meanTimingError, 4).toStdString());
    RecordProperty ("worst_timing_error", juce::String (figures.worstTimingError, 4).toStdString());

    EXPECT_GE (figures.foundShare(), entry.minFound) << "missed steps" << figures.missed;
    EXPECT_LE (figures.inventedShare(), maxInventedShare) << "invented steps" << figures.inventedSteps;
    EXPECT_LE (figures.meanTimingError, maxMeanTimingError);
    EXPECT_LE (figures.worstTimingError, maxWorstTimingError) << "on step " << figures.worstStep;

    // Step 0 moves past onsets only for a pickup after a lead-in.
    const bool pickup = std::any_of (loop.hits.begin(), loop.hits.end(), [] (const SampleHit& hit) { return hit.step < 0; });
    EXPECT_EQ (trace.contains ("Grid start moved"), pickup) << trace;
}

static std::string corpusName (const ::testing::TestParamInfo<CorpusParams>& info)
{
    return std::string (corpus[std::get<0> (info.param)].id) + std::to_string ((int) std::get<1> (info.param));
}

INSTANTIATE_TEST_SUITE_P (Corpus, RecordedLoopImport,
                          ::testing::Combine (::testing::Range (0, (int) std::size (corpus)),
                                              ::testing::Values (44100.0, 48000.0)),
                          corpusName);

namespace
{
    /** Writes the buffer as a WAV of 32-bit floats, which can hold any float. */
    void writeFloatWav (const juce::AudioBuffer<float>& audio, double rate, const juce::File& file)
    {
        juce::WavAudioFormat wav;
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release(); // the writer owns it now
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    struct ImportedSteps
    {
        bool imported = false;
        juce::String trace;
        std::vector<float> velocities, timings;
    };

    ImportedSteps importSteps (const juce::File& file, double bpm)
    {
        EmptyTemplateLibrary library;
        StdoutCapture capture;
        ImportedSteps result;
        result.imported = library->importAudioGroove (file, 48000.0, bpm);
        result.trace = capture.finish();
        if (const auto* groove = library->findTemplate (file.getFileNameWithoutExtension()))
        {
            const juce::ScopedLock sl (groove->getLock());
            result.velocities = groove->stepVelocities;
            result.timings = groove->stepTimings;
        }
        return result;
    }
}

// A damaged float file: samples that are not numbers read as silence, and the
// groove is the one of the undamaged file; before, one such sample silenced
// the analysis for the rest of the file.
TEST (RecordedLoopImportDamage, SamplesThatAreNotNumbersReadAsSilence)
{
    const auto loop = straightEighths();
    const auto kit = DrumSampleKit::load (loop.sampleNames());
    if (! kit)
        SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

    auto audio = loop.render (*kit, 48000.0);
    const auto clean = swingloom::test::scratchFile ("Undamaged.wav");
    writeFloatWav (audio, 48000.0, clean);

    // Between hits in the first bar, in either channel.
    audio.setSample (0, 9000, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 21000, std::numeric_limits<float>::infinity());
    audio.setSample (0, 33000, -std::numeric_limits<float>::infinity());
    const auto damaged = swingloom::test::scratchFile ("Damaged.wav");
    writeFloatWav (audio, 48000.0, damaged);

    const auto expected = importSteps (clean, loop.bpm);
    const auto imported = importSteps (damaged, loop.bpm);
    ASSERT_TRUE (expected.imported) << expected.trace;
    ASSERT_TRUE (imported.imported) << imported.trace;
    ASSERT_EQ (imported.velocities.size(), expected.velocities.size());
    for (size_t step = 0; step < expected.velocities.size(); ++step)
    {
        SCOPED_TRACE ("step " + juce::String ((int) step));
        EXPECT_NEAR (imported.velocities[step], expected.velocities[step], 0.01f);
        EXPECT_NEAR (imported.timings[step], expected.timings[step], 0.005f);
    }
}

// A ten-minute file while the host reports 1 BPM (four bars of 16 minutes):
// the tempo is taken as none, only a lead-in and four bars at the slowest
// tempo the grid may follow are read, and the groove is the loop's.
TEST (RecordedLoopImportBounds, ATenMinuteFileIsReadOnlyAsFarAsItsFourBars)
{
    const auto loop = straightEighths();
    const auto kit = DrumSampleKit::load (loop.sampleNames());
    if (! kit)
        SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

    constexpr double rate = 48000.0;
    auto audio = loop.render (*kit, rate);
    audio.setSize (audio.getNumChannels(), (int) (loop.bars * 16 * loop.stepSeconds() * rate), true);
    const int channels = audio.getNumChannels();
    swingloom::test::BufferAudioReader reader (channels, rate, (juce::int64) (600.0 * rate), std::move (audio),
                                               swingloom::test::BufferAudioReader::AfterTheEnd::repeat);

    StdoutCapture capture;
    const auto analysis = AudioGrooveAnalysis::analyseReader (reader, 1.0);
    ASSERT_TRUE (analysis.has_value()) << capture.finish();
    const auto mapping = AudioGrooveMapping::fromOnsets (analysis->onsets, analysis->grid);
    const auto trace = capture.finish();

    EXPECT_TRUE (trace.contains ("WARNING: Unusable tempo (1.0 BPM), using 120.0 BPM\n")) << trace;
    EXPECT_EQ (reader.readEnd, analysis->grid.analysedSamples());
    EXPECT_LT (reader.readEnd, (juce::int64) (20.0 * rate));

    const auto hits = loop.hitSteps();
    for (int step = 0; step < AudioGrooveMapping::numSteps; ++step)
    {
        SCOPED_TRACE ("step " + juce::String (step));
        const auto hit = hits.find (step);
        ASSERT_EQ (mapping.mapped[(size_t) step], hit != hits.end());
        if (hit != hits.end())
            EXPECT_NEAR (mapping.timings[(size_t) step], hit->second, 0.02f);
    }
}

// A file at a high rate is analysed at a rate of 44.1 to 88.2 kHz (a whole
// fraction of its own): it gives the groove the same loop gives at 44.1 or
// 48 kHz, the whole of its four bars read, however slow. At their own rates
// the detector heard every ripple as a hit, and the end of a slow loop lay
// beyond what was read.
TEST (RecordedLoopImportRates, AHighRateFileGivesTheGrooveOfTheLoopAtTheRateItIsAnalysedAt)
{
    auto slowEighths = straightEighths();
    slowEighths.bpm = 80.0;
    const RecordedDrumLoop loops[] = { slowEighths, funkGhostNotes() };
    const std::pair<double, double> rates[] = { // the file's, the one it is analysed at
        { 96000.0, 48000.0 }, { 192000.0, 48000.0 }, { 384000.0, 48000.0 }, { 88200.0, 44100.0 }, { 176400.0, 44100.0 },
    };

    for (const auto& loop : loops)
    {
        const auto kit = DrumSampleKit::load (loop.sampleNames());
        if (! kit)
            SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

        const auto importAt = [&loop, &kit] (double rate) {
            const auto file = swingloom::test::scratchFile ("At " + juce::String ((int) rate) + ".wav");
            swingloom::test::writeAudioFile (loop.render (*kit, rate), rate, file);
            return importSteps (file, loop.bpm);
        };

        for (const auto& [rate, analysisRate] : rates)
        {
            SCOPED_TRACE (loop.name + " at " + juce::String (rate));
            const auto reference = importAt (analysisRate);
            const auto imported = importAt (rate);
            ASSERT_TRUE (reference.imported) << reference.trace;
            ASSERT_TRUE (imported.imported) << imported.trace;
            EXPECT_TRUE (imported.trace.contains ("Analysing at " + juce::String (analysisRate, 0) + " Hz"));
            ASSERT_EQ (imported.velocities.size(), reference.velocities.size());
            for (size_t step = 0; step < reference.velocities.size(); ++step)
            {
                SCOPED_TRACE ("step " + juce::String ((int) step));
                EXPECT_NEAR (imported.velocities[step], reference.velocities[step], 0.05f);
                EXPECT_NEAR (imported.timings[step], reference.timings[step], 0.01f);
            }

            const auto hits = loop.hitSteps();
            for (int step = 0; step < AudioGrooveMapping::numSteps; ++step)
                EXPECT_EQ (imported.velocities[(size_t) step] > 0.0f, hits.count (step) > 0) << "step " << step;
        }
    }
}

//==============================================================================
// A survey of the kinds of loop users import, at several host tempi and at
// 44.1 and 96 kHz: each kind has the one outcome it must have. A loop at the
// host's tempo (or a few per cent off it) imports with its hits on the steps
// nearest to where they were played, at the offsets they were played at; a
// loop at a tempo the host's grid cannot follow is refused, and the notice
// names the host's tempo and the loop's.

namespace
{
    /** Kick on 1 and 3, snare on 2 and 4, hats on every sixteenth with every
        second one swung to the share of the eighth. */
    RecordedDrumLoop swungSixteenthsAt (int percent, double bpm)
    {
        RecordedDrumLoop loop { "Swung sixteenths " + juce::String (percent) + " %", bpm, 0.0 };
        const float late = 2.0f * (float) percent / 100.0f - 1.0f;
        std::vector<SampleHit> bar { { rockKick, 0 }, { rockKick, 8 }, { rockSnare, 4 }, { rockSnare, 12 } };
        for (int step = 0; step < 16; ++step)
            bar.push_back (step % 2 == 0 ? SampleHit { rockHat, step, 0.0f, 0.8f }
                                         : SampleHit { rockSoftHat, step, late, 0.7f });
        everyBar (loop, bar);
        return loop;
    }

    /** Kick on 1 and 3, snare on 2 and 4, and hats on the triplets of every
        beat that the pattern names (0, 1 and 2: the beat, its second and its
        third triplet): a shuffle plays the first and third, 12/8 all three. */
    RecordedDrumLoop tripletFeel (const juce::String& name, double bpm, std::initializer_list<int> triplets)
    {
        RecordedDrumLoop loop { name, bpm, 0.0 };
        std::vector<SampleHit> bar { { rockKick, 0 }, { rockKick, 8 }, { rockSnare, 4 }, { rockSnare, 12 } };
        for (int beat = 0; beat < 4; ++beat)
            for (int triplet : triplets)
                bar.push_back ({ triplet == 0 ? rockHat : rockSoftHat, 4 * beat + triplet, (float) triplet / 3.0f,
                                 triplet == 0 ? 0.8f : 0.7f });
        everyBar (loop, bar);
        return loop;
    }

    /** 6/8 with its dotted quarter on the beat: two bars of six triplet
        eighths to the host's bar, the kick on the first eighth, the snare on
        the fourth, a ghost note on the sixth and hats on the others. */
    RecordedDrumLoop sixEightOnTriplets (double bpm)
    {
        RecordedDrumLoop loop { "Six-eight on triplets", bpm, 0.0 };
        std::vector<SampleHit> bar;
        for (int half : { 0, 8 })
            for (int eighth = 0; eighth < 6; ++eighth)
            {
                const int step = half + 4 * (eighth / 3) + eighth % 3;
                const float offset = (float) (eighth % 3) / 3.0f;
                if (eighth == 0)
                    bar.push_back ({ rockKick, step });
                else if (eighth == 3)
                    bar.push_back ({ rockSnare, step });
                else if (eighth == 5)
                    bar.push_back ({ rockGhostSnare, step, offset, 0.6f });
                else
                    bar.push_back ({ rockSoftHat, step, offset, 0.7f });
            }
        everyBar (loop, bar);
        return loop;
    }

    /** The strong hits alone (kicks and snares on the steps), over quiet hats
        on the "and" of every beat when asked. */
    RecordedDrumLoop sparseHits (double bpm, std::initializer_list<int> steps, bool hats)
    {
        RecordedDrumLoop loop { "Sparse " + juce::String ((int) steps.size()) + " hits", bpm, 0.0 };
        for (int step : steps)
            loop.hits.push_back ({ step % 32 == 0 ? rockKick : rockSnare, step });
        if (hats)
            for (int step = 2; step < 64; step += 4)
                loop.hits.push_back ({ rockSoftHat, step, 0.0f, 0.3f });
        return loop;
    }

    RecordedDrumLoop atTempo (RecordedDrumLoop loop, double bpm)
    {
        loop.bpm = bpm;
        return loop;
    }

    /** One kind of loop, made at a tempo the host's times the factor. */
    struct SurveyFamily
    {
        const char* id;
        std::function<RecordedDrumLoop (double bpm)> make;
        double tempoFactor = 1.0;         ///< the loop's tempo over the host's
        bool imports = true;              ///< false: refused, naming the loop's tempo
        std::vector<double> hostTempi = { 70.0, 120.0 };
    };

    const std::vector<SurveyFamily>& surveyFamilies()
    {
        const auto funk = [] (double bpm) { return atTempo (funkGhostNotes(), bpm); };
        const auto straight = [] (double bpm) { return atTempo (straightEighths(), bpm); };
        const auto swung8 = [] (int percent) {
            return [percent] (double bpm) { return swungEighths (percent, bpm)(); };
        };
        const auto swung16 = [] (int percent) {
            return [percent] (double bpm) { return swungSixteenthsAt (percent, bpm); };
        };
        // A lead-in of the seconds before the first downbeat, a pickup of the
        // sixteenths within it; or, when the seconds are the silence, the
        // pickup after them.
        const auto leadIn = [] (double seconds, int pickupSteps, bool silence = false) {
            return [seconds, pickupSteps, silence] (double bpm) {
                auto loop = funkAfterLeadIn (seconds, pickupSteps)();
                loop.bpm = bpm;
                loop.leadInSeconds += silence ? pickupSteps * loop.stepSeconds() : 0.0;
                return loop;
            };
        };
        const auto sparse4 = [] (bool hats) {
            return [hats] (double bpm) { return sparseHits (bpm, { 0, 12, 32, 44 }, hats); };
        };
        const auto sparse7 = [] (double bpm) { return sparseHits (bpm, { 0, 12, 24, 32, 40, 48, 56 }, false); };
        const auto sparse6 = [] (double bpm) { return sparseLoop (bpm); };

        static const std::vector<SurveyFamily> families = {
            { "Straight", straight, 1.0, true, { 70.0, 120.0, 174.0 } },
            { "SwungEighths54", swung8 (54) },
            { "SwungEighths62", swung8 (62) },
            { "SwungEighths66", swung8 (66) },
            { "SwungEighths70", swung8 (70) },
            { "SwungEighths75", swung8 (75) },
            { "SwungSixteenths54", swung16 (54) },
            { "SwungSixteenths62", swung16 (62) },
            { "SwungSixteenths66", swung16 (66) },
            { "SwungSixteenths70", swung16 (70) },
            { "SwungSixteenths75", swung16 (75) },
            { "Shuffle", [] (double bpm) { return tripletFeel ("Shuffle", bpm, { 0, 2 }); } },
            { "TwelveEight", [] (double bpm) { return tripletFeel ("Twelve-eight", bpm, { 0, 1, 2 }); } },
            { "SixEightOnTriplets", sixEightOnTriplets },
            // At the host's tempo, in bars of twelve sixteenths: two of them
            // are a bar of 12/8 at 2/3 of the host's tempo, its dotted
            // quarters the beats (one is a bar of 4/4 at 4/3 of it, twice
            // that): of two tempi an octave apart that explain the hits alike
            // the slower is named.
            { "SixEightInSixteenths", [] (double bpm) { return atTempo (sixEight(), bpm * 1.5); }, 2.0 / 3.0, false },
            { "GhostNotes", funk, 1.0, true, { 70.0, 100.0, 120.0 } },
            { "KickOnTheAnd", [] (double bpm) { return atTempo (kickOnTheAnd(), bpm); } },
            { "LeadIn250ms", leadIn (0.25, 0) },
            { "LeadIn600ms", leadIn (0.6, 0) },
            { "LeadIn1s", leadIn (1.0, 0) },
            // Pickups that start after some silence and within a beat of the
            // file's start, and one after longer silence.
            { "LeadIn400msAndPickup", leadIn (0.4, 2), 1.0, true, { 120.0 } },
            { "LeadIn400msAndOneNotePickup", leadIn (0.4, 1), 1.0, true, { 70.0 } },
            { "LeadIn600msAndPickup", leadIn (0.6, 2) },
            { "LeadIn800msAndPickup", leadIn (0.8, 2), 1.0, true, { 70.0 } },
            { "LeadIn800msAndLongPickup", leadIn (0.8, 3), 1.0, true, { 120.0 } },
            { "LeadIn1200msAndPickup", leadIn (1.2, 2) },
            { "SilenceOf400msThenPickup", leadIn (0.4, 2, true) },
            { "SilenceOf1sThenPickup", leadIn (1.0, 2, true) },
            { "SparseOnTheTempo", sparse6 },
            { "Sparse4OnTheTempo", sparse4 (true) },
            { "Sparse7OnTheTempo", sparse7 },
            { "Sparse4With8ths5Slow", sparse4 (true), 0.95, false },
            { "Sparse4With8ths10Fast", sparse4 (true), 1.1, false },
            { "Sparse4_5Slow", sparse4 (false), 0.95, false },
            { "Sparse4_7Fast", sparse4 (false), 1.07, false },
            { "Sparse4_10Slow", sparse4 (false), 0.9, false },
            { "Sparse6_10Slow", sparse6, 0.9, false },
            { "Sparse7_10Slow", sparse7, 0.9, false },
            { "Sparse7_7Fast", sparse7, 1.07, false },
            { "Straight3Slow", straight, 0.97 },
            { "Straight5Fast", straight, 1.05 },
            { "Ghost7Slow", funk, 0.93 },
            { "Straight10Fast", straight, 1.1 },
            { "StraightAtThreeQuarters", straight, 0.75, false, { 70.0, 120.0, 160.0 } },
            { "StraightAtFourThirds", straight, 4.0 / 3.0, false, { 70.0, 120.0, 160.0 } },
            { "Swung62AtFourThirds", swung8 (62), 4.0 / 3.0, false },
            { "GhostNotesAtThreeQuarters", funk, 0.75, false },
        };
        return families;
    }

    struct SurveyRow
    {
        size_t family;
        double hostBpm, rate;
    };

    std::vector<SurveyRow> surveyRows()
    {
        std::vector<SurveyRow> rows;
        for (size_t family = 0; family < surveyFamilies().size(); ++family)
            for (double bpm : surveyFamilies()[family].hostTempi)
                for (double rate : { 44100.0, 96000.0 })
                    rows.push_back ({ family, bpm, rate });
        return rows;
    }

    // How far from where it was played an imported survey loop may play a
    // hit, in steps: the groove plays the loop as it was played.
    constexpr double surveyWorstTimingError = 0.05;
}

class RecordedLoopSurvey : public ::testing::TestWithParam<SurveyRow>
{
};

TEST_P (RecordedLoopSurvey, ImportsWhatLandsOnItsStepsAndRefusesTheRest)
{
    const auto row = GetParam();
    const auto& family = surveyFamilies()[row.family];
    const double loopBpm = row.hostBpm * family.tempoFactor;
    const auto loop = family.make (loopBpm);
    const auto kit = DrumSampleKit::load (loop.sampleNames());
    if (! kit)
        SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

    const auto file = swingloom::test::scratchFile (juce::String (family.id) + " at " + juce::String (row.hostBpm)
                                                    + " " + juce::String ((int) row.rate) + ".wav");
    swingloom::test::writeAudioFile (loop.render (*kit, row.rate), row.rate, file);

    EmptyTemplateLibrary library;
    StdoutCapture capture;
    juce::String whyNot;
    const bool imported = library->importAudioGroove (file, 48000.0, row.hostBpm, &whyNot);
    const auto trace = capture.finish();
    const auto* groove = library->findTemplate (file.getFileNameWithoutExtension());

    juce::String outcome;
    if (groove != nullptr)
    {
        const auto figures = compare (*groove, loop.hitSteps());
        outcome << "imported: found " << figures.found << " of " << figures.hitSteps << ", invented "
                << figures.invented << ", worst timing error " << juce::String (figures.worstTimingError, 3);
        if (family.imports)
        {
            EXPECT_GE (figures.foundShare(), minFoundShare) << "missed steps" << figures.missed;
            EXPECT_LE (figures.inventedShare(), maxInventedShare) << "invented steps" << figures.inventedSteps;
            EXPECT_LE (figures.worstTimingError, surveyWorstTimingError) << "on step " << figures.worstStep;
        }
    }
    else
    {
        outcome << "refused: " << whyNot;
    }
    printTrace ("Survey %s, host %.0f BPM, %.0f Hz: %s\n", family.id, row.hostBpm, row.rate, outcome.toRawUTF8());

    if (family.imports)
    {
        EXPECT_TRUE (imported) << whyNot << trace;
        return;
    }

    EXPECT_FALSE (imported) << outcome;
    EXPECT_EQ (groove, nullptr);
    EXPECT_TRUE (library->getTemplateNames().isEmpty());
    const juce::String host ("at the host's " + juce::String (row.hostBpm, 1) + " BPM: they suggest ");
    ASSERT_TRUE (whyNot.contains (host)) << whyNot << trace;
    const double suggested = whyNot.fromFirstOccurrenceOf (host, false, false).getDoubleValue();
    EXPECT_NEAR (suggested, loopBpm, 0.015 * loopBpm) << whyNot;
}

static std::string surveyName (const ::testing::TestParamInfo<SurveyRow>& info)
{
    return std::string (surveyFamilies()[info.param.family].id) + "Host" + std::to_string ((int) info.param.hostBpm)
         + "At" + std::to_string ((int) info.param.rate);
}

INSTANTIATE_TEST_SUITE_P (Families, RecordedLoopSurvey, ::testing::ValuesIn (surveyRows()), surveyName);
