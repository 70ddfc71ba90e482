// Drum loops made of recorded samples, imported as a user would import them:
// the groove must hold the loop's hits on their steps, at their timings.
#include "diagnostics/DeferredTrace.h"
#include "library/TemplateLibraryFixture.h"
#include "support/DrumLoopFixture.h"
#include "support/RecordedDrumLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using swingloom::test::DrumSampleKit;
using swingloom::test::EmptyTemplateLibrary;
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
    };

    const CorpusLoop corpus[] = {
        { "StraightEighths", straightEighths },
        { "SwungSixteenths", swungSixteenths },
        { "FunkGhostNotes", funkGhostNotes },
        { "DrumMachine", drumMachine },
        { "SyntheticFixture", syntheticFixture, true },
    };

    /** How an imported groove compares with the loop's hits. */
    struct Figures
    {
        int hitSteps = 0, soundingSteps = 0, found = 0, invented = 0;
        double meanTimingError = 0.0, worstTimingError = 0.0;
        int worstStep = -1;

        double foundShare() const { return hitSteps > 0 ? (double) found / hitSteps : 1.0; }
        double inventedShare() const { return soundingSteps > 0 ? (double) invented / soundingSteps : 0.0; }
    };

    Figures compare (const GrooveTemplate& groove, const std::map<int, float>& hitSteps)
    {
        const juce::ScopedLock sl (groove.getLock());
        Figures figures;
        double errorSum = 0.0;

        for (int step = 0; step < 64; ++step)
        {
            const bool sounds = groove.stepVelocities[(size_t) step] > 0.0f;
            const auto hit = hitSteps.find (step);
            const bool isHit = hit != hitSteps.end();
            figures.hitSteps += isHit ? 1 : 0;
            figures.soundingSteps += sounds ? 1 : 0;

            if (sounds && ! isHit)
                ++figures.invented;
            if (! (sounds && isHit))
                continue;

            ++figures.found;
            const double error = std::abs (groove.stepTimings[(size_t) step] - hit->second);
            errorSum += error;
            if (error > figures.worstTimingError)
            {
                figures.worstTimingError = error;
                figures.worstStep = step;
            }
        }

        figures.meanTimingError = figures.found > 0 ? errorSum / figures.found : 0.0;
        return figures;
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
            GTEST_SKIP() << DrumSampleKit::missingMessage();
        audio = loop.render (*kit, rate);
    }

    const auto file = swingloom::test::scratchFile (juce::String (entry.id) + juce::String ((int) rate) + ".wav");
    swingloom::test::writeAudioFile (audio, rate, file);

    EmptyTemplateLibrary library;
    StdoutCapture capture;
    const bool imported = library->importAudioGroove (file, 48000.0, loop.bpm);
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

    EXPECT_GE (figures.foundShare(), minFoundShare);
    EXPECT_LE (figures.inventedShare(), maxInventedShare);
    EXPECT_LE (figures.meanTimingError, maxMeanTimingError);
    EXPECT_LE (figures.worstTimingError, maxWorstTimingError) << "on step " << figures.worstStep;
}

static std::string corpusName (const ::testing::TestParamInfo<CorpusParams>& info)
{
    return std::string (corpus[std::get<0> (info.param)].id) + std::to_string ((int) std::get<1> (info.param));
}

INSTANTIATE_TEST_SUITE_P (Corpus, RecordedLoopImport,
                          ::testing::Combine (::testing::Range (0, (int) std::size (corpus)),
                                              ::testing::Values (44100.0, 48000.0)),
                          corpusName);
