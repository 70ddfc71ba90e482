#include "library/TransientDetector.h"
#include "support/DrumLoopFixture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using swingloom::test::DrumHit;
using swingloom::test::DrumLoop;
using swingloom::test::StdoutCapture;

namespace
{
    TransientDetector importDetector()
    {
        TransientDetector detector;
        detector.setSensitivity (0.85f);
        detector.setMinGapMs (10.0f);
        return detector;
    }

    DrumLoop loopOf (std::vector<DrumHit> hits)
    {
        DrumLoop loop;
        loop.bars = 1;
        loop.hits = std::move (hits);
        return loop;
    }

    std::vector<TransientDetector::Onset> detectQuietly (const TransientDetector& detector,
                                                         const juce::AudioBuffer<float>& buffer, double rate)
    {
        StdoutCapture capture;
        return detector.detectOnsets (buffer, rate);
    }
}

// Every hit of a clean loop is found once, at the sample where it starts, with
// the loudness it was rendered at; nothing else is reported.
TEST (TransientDetector, FindsEveryHitOfACleanLoopWhereItStarts)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (float swing : { 0.0f, 0.25f })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, swing " + juce::String (swing));
            const auto loop = DrumLoop::groove (swing);
            const auto onsets = detectQuietly (importDetector(), loop.render (rate), rate);

            ASSERT_EQ (onsets.size(), loop.hits.size());
            for (size_t i = 0; i < onsets.size(); ++i)
            {
                SCOPED_TRACE ("hit on step " + juce::String (loop.hits[i].step));
                EXPECT_EQ (onsets[i].sample, loop.hitPosition (loop.hits[i], rate));
                EXPECT_NEAR (onsets[i].velocity, loop.hits[i].velocity, 0.02f);
                EXPECT_GT (onsets[i].confidence, 0.4f);
            }
        }
    }
}

TEST (TransientDetector, MedianFilterTakesTheMiddleOfThreeAndTheLargerOfTwoAtTheEnds)
{
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> cases = {
        { {}, {} },
        { { 3.0f }, { 3.0f } },
        { { 1.0f, 5.0f }, { 5.0f, 5.0f } },
        { { 0.0f, 0.0f, 4.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } }, // a lone spike goes
        { { 0.0f, 1.0f, 3.0f, 2.0f, 0.0f }, { 1.0f, 1.0f, 2.0f, 2.0f, 2.0f } }, // a peak becomes a plateau
    };

    for (const auto& [input, expected] : cases)
        EXPECT_EQ (TransientDetector::medianFilter (input), expected);
}

TEST (TransientDetector, SignalsTooShortOrSilentGiveNoOnsets)
{
    const auto hit = loopOf ({ { 0, 0.0f, 1.0f } });

    struct Case { const char* name; int length; bool withHit; };
    const Case cases[] = {
        { "shorter than one frame and a hop", 2111, true },
        { "four frames", TransientDetector::frameSize + 4 * TransientDetector::hopSize, true },
        { "a second of digital silence", 48000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> buffer (1, c.length);
        buffer.clear();
        if (c.withHit)
            buffer.copyFrom (0, 0, hit.render (48000.0, 1), 0, 0, c.length);

        StdoutCapture capture;
        EXPECT_TRUE (importDetector().detectOnsets (buffer, 48000.0).empty());
        EXPECT_TRUE (capture.finish().contains ("TransientDetector: Detected 0 onsets from "
                                                + juce::String (c.length) + " samples\n"));
    }

    StdoutCapture capture;
    EXPECT_TRUE (importDetector().detectOnsets (juce::AudioBuffer<float> (2, 0), 48000.0).empty());
    EXPECT_EQ (capture.finish(), juce::String()) << "an empty buffer is not even reported";
}

TEST (TransientDetector, MinimumGapKeepsTheFirstOfTwoCloseHits)
{
    // A quieter hit and, 20 ms later, a louder one.
    const auto loop = loopOf ({ { 1, 0.0f, 0.5f }, { 1, 0.16f, 0.9f } });
    const auto buffer = loop.render (48000.0);
    auto detector = importDetector();

    detector.setMinGapMs (10.0f);
    EXPECT_EQ (detectQuietly (detector, buffer, 48000.0).size(), 2u);

    detector.setMinGapMs (30.0f);
    const auto onsets = detectQuietly (detector, buffer, 48000.0);
    ASSERT_EQ (onsets.size(), 1u);
    EXPECT_EQ (onsets[0].sample, loop.hitPosition (loop.hits[0], 48000.0));
}

TEST (TransientDetector, HigherSensitivityFindsMoreOnsetsInANoisyLoop)
{
    auto buffer = DrumLoop::groove (0.0f).render (48000.0, 1);
    juce::Random random (7);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.addSample (0, i, 0.01f * (2.0f * random.nextFloat() - 1.0f));

    size_t previousCount = 0;
    for (float sensitivity : { 0.0f, 0.5f, 1.0f })
    {
        auto detector = importDetector();
        detector.setSensitivity (sensitivity);
        const auto count = detectQuietly (detector, buffer, 48000.0).size();
        EXPECT_GT (count, previousCount) << "sensitivity " << sensitivity;
        previousCount = count;
    }
}

TEST (TransientDetector, SettersHoldTheirRanges)
{
    TransientDetector detector;
    EXPECT_FLOAT_EQ (detector.getSensitivity(), 0.5f);
    EXPECT_FLOAT_EQ (detector.getMinGapMs(), 30.0f);

    detector.setSensitivity (1.5f);
    EXPECT_FLOAT_EQ (detector.getSensitivity(), 1.0f);
    detector.setSensitivity (-0.2f);
    EXPECT_FLOAT_EQ (detector.getSensitivity(), 0.0f);
    detector.setMinGapMs (0.0f);
    EXPECT_FLOAT_EQ (detector.getMinGapMs(), 1.0f);
}

// The threshold multiplier and the gap in frames, as the trace reports them.
TEST (TransientDetector, PeakPickingSettingsFollowSensitivityGapAndRate)
{
    struct Case { float sensitivity; float gapMs; double rate; const char* line; };
    const Case cases[] = {
        { 0.5f, 30.0f, 48000.0, "  Peak picking: stdDevMult=2.00, minGap=22 frames (29.3ms)\n" },
        { 0.85f, 10.0f, 48000.0, "  Peak picking: stdDevMult=1.65, minGap=7 frames (9.3ms)\n" },
        { 0.85f, 10.0f, 44100.0, "  Peak picking: stdDevMult=1.65, minGap=6 frames (8.7ms)\n" },
        { 1.0f, 10.0f, 96000.0, "  Peak picking: stdDevMult=1.50, minGap=15 frames (10.0ms)\n" },
        { 0.0f, 1.0f, 48000.0, "  Peak picking: stdDevMult=2.50, minGap=0 frames (0.0ms)\n" },
    };

    juce::AudioBuffer<float> silence (1, 4096);
    silence.clear();
    for (const auto& c : cases)
    {
        TransientDetector detector;
        detector.setSensitivity (c.sensitivity);
        detector.setMinGapMs (c.gapMs);

        StdoutCapture capture;
        detector.detectOnsets (silence, c.rate);
        EXPECT_TRUE (capture.finish().contains (c.line)) << c.line;
    }
}

// The signal is the mean of the channels: beside a silent channel a hit
// measures half as loud.
TEST (TransientDetector, AnalysesTheMeanOfTheChannels)
{
    const auto loop = loopOf ({ { 2, 0.0f, 0.8f } });
    const auto mono = loop.render (48000.0, 1);
    juce::AudioBuffer<float> halfSilent (2, mono.getNumSamples());
    halfSilent.clear();
    halfSilent.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());

    const auto fromMono = detectQuietly (importDetector(), mono, 48000.0);
    const auto fromStereo = detectQuietly (importDetector(), halfSilent, 48000.0);
    ASSERT_EQ (fromMono.size(), 1u);
    ASSERT_EQ (fromStereo.size(), 1u);
    EXPECT_EQ (fromStereo[0].sample, fromMono[0].sample);
    EXPECT_NEAR (fromStereo[0].velocity, fromMono[0].velocity / 2.0f, 1.0e-4f);
}
