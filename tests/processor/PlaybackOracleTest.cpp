// Playback against a host with an ideal model of its tempo map: every step the
// host plays through sounds once, near the sample its tempo map puts it on,
// whatever the tempo map, the loop, the block sizes, the rounding and jitter
// of the reported position, or a pre-roll with a clamped sample position.
// The check and the departures it allows are described at oracle::run.
#include "processor/ProcessorTestSupport.h"
#include "support/PlaybackOracle.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <map>
#include <optional>
#include <sstream>

using namespace swingloom::oracle;

namespace
{
    struct Row
    {
        std::string what;
        HostBehaviour host;
        /** For a run playback is known not to pass yet: the faults (missing,
            extra and cut notes) it may have at most. More fail the test, and
            so does a run that passes (the row's limit is then out of date). */
        std::optional<int> knownFaults;
        /** How far, in samples, a step may lie from its sample once the host
            has shown where it is (see oracle::run), where that is tighter
            than the tolerance of its rounding and jitter. */
        std::optional<double> settled = std::nullopt;
        /** Played through the processor itself rather than its playback, so
            that its own processBlock ends what sounds when the transport stands. */
        bool throughTheProcessor = false;
    };

    /** The processor as a host drives it, block by block, with the oracle's
        groove in its state. */
    class ProcessorPlayback final : public Player
    {
    public:
        explicit ProcessorPlayback (double sampleRate)
            : processor (std::make_unique<swingloom::test::FakeMidiOutputDevices>())
        {
            juce::ValueTree groove ("TactwrightState");
            groove.setProperty ("activeSteps", grooveSteps, nullptr);
            for (int step = 0; step < grooveSteps; ++step)
            {
                groove.setProperty ("stepVelocity_" + juce::String (step), ((double) velocityOfStep (step) + 0.5) / 127.0, nullptr);
                groove.setProperty ("stepTiming_" + juce::String (step), 0.0, nullptr);
            }
            groove.setProperty ("hasCustomGroove", true, nullptr);
            groove.setProperty ("currentTemplate", "Oracle", nullptr);
            swingloom::test::restore (processor, swingloom::test::stateBlob (groove));
            processor.setPlayHead (&playHead);
            processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
            processor.prepareToPlay (sampleRate, maxBlock);
            midi.ensureSize (64 * 1024);
        }

        ~ProcessorPlayback() override { processor.setPlayHead (nullptr); }

        void play (const PlaybackTimeline::HostPosition& host, int numSamples, juce::int64 firstSample) override
        {
            process (host, true, numSamples, firstSample);
        }

        void stop (const PlaybackTimeline::HostPosition& host, int numSamples, juce::int64 firstSample) override
        {
            process (host, false, numSamples, firstSample);
        }

    private:
        static constexpr int maxBlock = 8192;

        void process (const PlaybackTimeline::HostPosition& host, bool playing, int numSamples, juce::int64 firstSample)
        {
            juce::AudioPlayHead::PositionInfo info;
            info.setIsPlaying (playing);
            info.setBpm (host.bpm);
            if (host.positionInSixteenths.has_value())
                info.setPpqPosition (*host.positionInSixteenths / 4.0);
            if (host.timeInSamples.has_value())
                info.setTimeInSamples (*host.timeInSamples);
            if (host.loop.has_value())
            {
                info.setIsLooping (true);
                info.setLoopPoints (juce::AudioPlayHead::LoopPoints { host.loop->start / 4.0, host.loop->end / 4.0 });
            }
            playHead.info = info;
            juce::AudioBuffer<float> audio (2, std::min (numSamples, maxBlock));
            audio.clear();
            midi.clear();
            processor.processBlock (audio, midi);
            collect (midi, firstSample);
        }

        struct PlayHead final : juce::AudioPlayHead
        {
            juce::Optional<PositionInfo> getPosition() const override { return info; }
            PositionInfo info;
        };

        swingloom::test::StdoutCapture quiet; // the engine traces every operation
        TactwrightAudioProcessor processor;
        PlayHead playHead;
        juce::MidiBuffer midi;
    };

    std::string describe (const HostBehaviour& h)
    {
        std::ostringstream s;
        s << h.sampleRate << " Hz, tempo";
        for (const auto& p : h.tempo)
            s << " " << p.bpm << (p.rampsToNext ? (h.rampsEvenlyInTime ? "~t" : "~") : "") << "@" << p.quarter;
        s << ", from " << h.startQuarter;
        if (h.loop.has_value())
            s << ", loop " << h.loop->first << "-" << h.loop->second << (h.cutsAtLoopEnd ? " cut" : " uncut")
              << (h.loopInWholeSamples ? (h.wholeSamplesAtOrBefore ? " in whole samples at or before" : " in whole samples") : "");
        s << ", blocks";
        for (const int b : h.blockSizes)
            s << " " << b;
        s << ", rounding 1/" << h.ppqRounding << ", jitter " << h.jitterSamples << ", seed " << h.seed
          << (h.keepsFractionAtWrap ? ", keeps the fraction at a wrap" : "") << (h.givesSamplePosition ? "" : ", no sample position")
          << (h.reportsRampStartTempo ? ", reports a ramp's start tempo" : "")
          << (h.sampleClockWobbleEvery > 0 ? ", sample clock " + std::to_string (h.sampleClockWobbleSamples) + " samples off every "
                                                 + std::to_string (h.sampleClockWobbleEvery) + " blocks"
                                           : "");
    for (const auto& locate : h.locates)
        s << ", located to quarter " << locate.toQuarter << " at run sample " << locate.atRunSample;
        for (const auto& stop : h.stops)
            s << ", stands at run sample " << stop.atRunSample << " for " << stop.forSamples
          << (stop.restartAtQuarter.has_value() ? ", then plays from quarter " + std::to_string (*stop.restartAtQuarter) : "");
        s << ", " << h.samplesToPlay << " samples";
        return s.str();
    }

    /** Runs every row and fails with the first few that fail; returns the
        number that failed. With SWINGLOOM_ORACLE_ROW=i only row i runs. With
        SWINGLOOM_ORACLE_TRACE=n the trace of the n-th failing row (from 0),
        or of row i, goes to the standard error; with SWINGLOOM_ORACLE_COUNTS
        each row that fails or has a known limit (every row, with =all) goes
        there with its faults and the notes furthest off. */
    int runAll (const std::vector<Row>& rows, bool mustOwe = true, int reportAtMost = 8)
    {
        const auto groove = makeGroove();
        int failed = 0;
        const char* only = std::getenv ("SWINGLOOM_ORACLE_ROW");
        for (const auto& row : rows)
        {
            if (only != nullptr && std::atoi (only) != (int) (&row - rows.data()))
                continue;
            const auto verdict = row.throughTheProcessor ? [&] { ProcessorPlayback playback (row.host.sampleRate);
                                                                 return run (row.host, playback, false, row.settled); }()
                                                         : run (row.host, *groove, false, row.settled);
            if (mustOwe)
                EXPECT_GT (verdict.expected, 0) << row.what << ": " << describe (row.host);
            const int faults = verdict.missing + verdict.extra + verdict.cut + verdict.hanging;
            const char* counts = std::getenv ("SWINGLOOM_ORACLE_COUNTS");
            if (counts != nullptr && (faults > 0 || row.knownFaults.has_value() || std::string (counts) == "all"))
                std::cerr << "ROW " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << " " << (&row - rows.data())
                          << " faults " << faults << " known " << row.knownFaults.value_or (-1) << " worst " << verdict.worstOff << " at step "
                          << verdict.worstStep << ", " << verdict.overMillisecond << " over 1 ms (" << verdict.firstFault << "): "
                          << describe (row.host) << "\n";
            const bool traced = only != nullptr && std::getenv ("SWINGLOOM_ORACLE_TRACE") != nullptr;
            if (traced)
                std::cerr << run (row.host, *groove, true, row.settled).trace;
            if (row.knownFaults.has_value())
            {
                EXPECT_TRUE (faults > 0 && faults <= *row.knownFaults && ! verdict.malformed)
                    << "known limit, " << row.what << ": " << faults << " faults, at most " << *row.knownFaults
                    << " expected (" << verdict.firstFault << ")\n  " << describe (row.host);
                continue;
            }
            if (verdict.passed())
                continue;
            if (const char* which = std::getenv ("SWINGLOOM_ORACLE_TRACE"); which != nullptr && ! traced && std::atoi (which) == failed)
            {
                std::cerr << run (row.host, *groove, true, row.settled).trace;
            }
            if (++failed <= reportAtMost)
                ADD_FAILURE() << row.what << ": " << verdict.firstFault << " (of " << verdict.expected << " owed: "
                              << verdict.missing << " missing, " << verdict.extra << " extra, " << verdict.cut << " cut, "
                              << verdict.hanging << " still sounding at a stop)\n  " << describe (row.host);
        }
        EXPECT_EQ (failed, 0) << "of " << rows.size() << " runs";
        return failed;
    }

    juce::int64 seconds (double rate, double s) { return (juce::int64) (rate * s); }
}

//==============================================================================
TEST (PlaybackOracle, ATempoChangeAcrossALoopsSeamPlaysTheLoopsDownbeat)
{
    std::vector<Row> rows;

    // A jittering host whose tempo map changes inside a one-bar loop, so that
    // the tempo changes back at every seam.
    for (const int block : { 64, 256, 441, 1024, 2857, 4096 })
        for (const bool cut : { true, false })
            for (const auto& [bpm, later] : { std::pair { 120.0, 126.0 }, std::pair { 120.0, 114.0 } })
                for (std::uint32_t seed = 1; seed <= 6; ++seed)
                {
                    HostBehaviour h;
                    h.tempo = { { 0.0, bpm }, { 2.0, later } };
                    h.startQuarter = 3.0;
                    h.loop = { 0.0, 4.0 };
                    h.cutsAtLoopEnd = cut;
                    h.blockSizes = { block };
                    h.jitterSamples = seed % 2 == 0 ? 40.0 : 20.0;
                    h.seed = seed;
                    h.samplesToPlay = seconds (48000.0, 12.0);
                    rows.push_back ({ "a jittering host's tempo map across a one-bar loop", h });
                }

    // Ardour's own loop: two bars at 120 and 140 BPM, the loop kept in whole
    // samples, the position and loop points rounded to 1/1920 of a quarter.
    for (const int block : { 512, 1024 })
        for (const bool cut : { true, false })
        {
            HostBehaviour h;
            h.tempo = { { 0.0, 120.0 }, { 4.0, 140.0 } };
            h.loop = { 0.0, 8.0 };
            h.loopInWholeSamples = true;
            h.cutsAtLoopEnd = cut;
            h.ppqRounding = 1920;
            h.blockSizes = { block };
            h.samplesToPlay = seconds (48000.0, 8 * 3.8);
            rows.push_back ({ "two bars at 120 and 140 BPM in whole samples", h });
        }

    runAll (rows);
}

TEST (PlaybackOracle, ArdoursLoopsLocatesTempoMapsAndRamps)
{
    // Ardour 7's transport: it keeps its loop in whole samples, splits a
    // cycle at the loop's end (the part up to the end, then the rest from the
    // loop's start), reports the position and loop points rounded to 1/1920
    // of a quarter and, along a ramp, the tempo the ramp starts from. A locate
    // while it rolls hands the plug-in one stopped cycle at the new position.
    struct Case
    {
        const char* what;
        double rate;
        std::vector<TempoMap::Point> tempo;
        double loopQuarters;
        int block;
        double seconds;
        std::optional<double> locateToSample; // after two passes
        // A ramp whose first pass playback cannot follow yet: the faults it
        // may have now.
        std::optional<int> knownFaults = std::nullopt;
    };
    const Case cases[] = {
        { "a locate while a one-bar loop plays", 44100.0, { { 0.0, 113.0 } }, 4.0, 512, 12.0, 9917.0 },
        { "a locate at 96 kHz", 96000.0, { { 0.0, 113.0 } }, 4.0, 1024, 12.0, 20011.0 },
        { "120 BPM with beat 3 at 110", 48000.0, { { 0.0, 120.0 }, { 2.0, 110.0 } }, 4.0, 512, 60.0, std::nullopt },
        { "120 BPM with beat 3 at 110, blocks of 1024", 48000.0, { { 0.0, 120.0 }, { 2.0, 110.0 } }, 4.0, 1024, 60.0, std::nullopt },
        { "three bars at 129, 97 and 129 BPM", 48000.0, { { 0.0, 129.0 }, { 4.0, 97.0 }, { 8.0, 129.0 } }, 12.0, 1024, 40.0, std::nullopt },
        { "three bars at 197, 127 and 197 BPM", 48000.0, { { 0.0, 197.0 }, { 4.0, 127.0 }, { 8.0, 197.0 } }, 12.0, 512, 40.0, std::nullopt },
        { "60 then 80 BPM over two bars", 48000.0, { { 0.0, 60.0 }, { 4.0, 80.0 } }, 8.0, 256, 60.0, std::nullopt },
        { "60 then 80 BPM at 96 kHz", 96000.0, { { 0.0, 60.0 }, { 4.0, 80.0 } }, 8.0, 256, 60.0, std::nullopt },
        { "129 then 97 BPM in blocks of 64", 48000.0, { { 0.0, 129.0 }, { 4.0, 97.0 } }, 8.0, 64, 40.0, std::nullopt },
        { "151 then 60 BPM at 44.1 kHz", 44100.0, { { 0.0, 151.0 }, { 4.0, 60.0 } }, 8.0, 512, 40.0, std::nullopt },
        { "a ramp from 120 to 140 BPM over a one-bar loop", 48000.0, { { 0.0, 120.0, true }, { 4.0, 140.0 } }, 4.0, 512, 20.0, std::nullopt },
        { "a ramp from 140 to 120 BPM over a one-bar loop", 48000.0, { { 0.0, 140.0, true }, { 4.0, 120.0 } }, 4.0, 512, 20.0, std::nullopt },
        { "a ramp from 120 to 140 BPM in blocks of 1024", 48000.0, { { 0.0, 120.0, true }, { 4.0, 140.0 } }, 4.0, 1024, 20.0, std::nullopt },
        { "a ramp from 90 to 180 BPM over two bars", 44100.0, { { 0.0, 90.0, true }, { 8.0, 180.0 } }, 8.0, 256, 20.0, std::nullopt },
    };

    // Ramps over one and two bar loops either way, at every common rate and
    // block size: the host reports the ramp's start tempo for every block.
    std::vector<Case> all (std::begin (cases), std::end (cases));
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 64, 256, 512, 2048 })
            for (const auto& [from, to, bars] : { std::tuple { 120.0, 140.0, 1 }, std::tuple { 140.0, 120.0, 1 },
                                                 std::tuple { 60.0, 180.0, 2 }, std::tuple { 170.0, 85.0, 2 } })
                all.push_back ({ "a ramp reported at its start tempo", rate, { { 0.0, from, true }, { 4.0 * bars, to } }, 4.0 * bars,
                                 block, 16.0 });

    std::vector<Row> rows;
    for (const auto& c : all)
    {
        HostBehaviour h;
        h.sampleRate = c.rate;
        h.tempo = c.tempo;
        h.loop = { 0.0, c.loopQuarters };
        h.loopInWholeSamples = true;
        h.ppqRounding = 1920;
        h.reportsRampStartTempo = true;
        h.blockSizes = { c.block };
        h.samplesToPlay = seconds (c.rate, c.seconds);
        if (c.locateToSample.has_value())
        {
            const TempoMap map (c.rate, c.tempo);
            h.stops.push_back ({ (juce::int64) (2.0 * map.sampleAt (c.loopQuarters)), 1, map.quarterAt (*c.locateToSample) });
        }
        rows.push_back ({ c.what, h, c.knownFaults });
    }
    runAll (rows);
}

namespace
{
    /** A host as Ardour 7 plays a loop: its loop in whole samples (at or
        before the points, as its tempo map gives a range on the bar lines),
        a cycle split at the loop's end, the position and loop points rounded
        to 1/1920 of a quarter, ramps even per quarter note reported at their
        start tempo, and an exact sample clock. */
    HostBehaviour ardour (double rate, std::vector<TempoMap::Point> tempo, int block, double loopQuarters, double seconds)
    {
        HostBehaviour h;
        h.sampleRate = rate;
        h.tempo = std::move (tempo);
        if (loopQuarters > 0.0)
            h.loop = { 0.0, loopQuarters };
        h.loopInWholeSamples = true;
        h.wholeSamplesAtOrBefore = true;
        h.ppqRounding = 1920;
        h.reportsRampStartTempo = true;
        h.blockSizes = { block };
        h.samplesToPlay = (juce::int64) (rate * seconds);
        return h;
    }
}

TEST (PlaybackOracle, ArdoursRampsSteepOrInLargeBlocksAreFollowedInEveryPass)
{
    // Ardour's ramps change the tempo evenly per quarter note and report
    // their start tempo for every block: a pass of a steep ramp lies hundreds
    // of samples from a ramp even in time.
    std::vector<Row> rows;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 256, 512, 1024 })
            for (const auto& [from, to, bars] : { std::tuple { 90.0, 180.0, 1 }, std::tuple { 180.0, 90.0, 1 },
                                                 std::tuple { 60.0, 180.0, 2 } })
                rows.push_back ({ "a steep ramp over the loop", ardour (rate, { { 0.0, from, true }, { 4.0 * bars, to } }, block, 4.0 * bars, 16.0) });
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& [from, to] : { std::pair { 120.0, 140.0 }, std::pair { 140.0, 120.0 } })
            rows.push_back ({ "a ramp over a one-bar loop in blocks of 2048", ardour (rate, { { 0.0, from, true }, { 4.0, to } }, 2048, 4.0, 30.0) });
    // A ramp that halves or doubles the tempo within a bar, then holds, in
    // blocks of 2048: no parabola follows it there, its cubic does, and
    // before enough reports show the ramp for either, their secant.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& [from, to] : { std::pair { 90.0, 180.0 }, std::pair { 180.0, 90.0 }, std::pair { 170.0, 85.0 } })
            rows.push_back ({ "a steep ramp in blocks of 2048", ardour (rate, { { 0.0, from, true }, { 4.0, to } }, 2048, 8.0, 30.0) });
    runAll (rows);
}

TEST (PlaybackOracle, StartsLocatesAndLoopsInsideArdoursRamps)
{
    // Ardour reports a ramp's start tempo while its clock runs on exactly:
    // wherever play begins inside a ramp, the host's positions show its
    // tempo from the second block on.
    std::vector<Row> rows;

    // Ninety to 180 BPM over two bars, located to quarter note 5 at sample
    // 24000, as the headless host plays it.
    {
        auto h = ardour (48000.0, { { 0.0, 90.0, true }, { 8.0, 180.0 } }, 1024, 0.0, 3.0);
        h.stops.push_back ({ 24000, 1, 5.0 });
        rows.push_back ({ "a locate into a ramp", h });
    }
    // The Ardour rows' locates into ramps, halfway through a pass, to a
    // sample of the song.
    struct Located
    {
        double rate;
        int block;
        std::vector<TempoMap::Point> tempo;
        double loopQuarters, toSample, thenToSample;
    };
    const Located located[] = {
        { 48000.0, 1024, { { 0.0, 90.0, true }, { 8.0, 180.0 } }, 8.0, 124290.0, 40000.0 },
        { 44100.0, 512, { { 0.0, 90.0, true }, { 8.0, 180.0 } }, 8.0, 114192.0, 40000.0 },
        { 48000.0, 1024, { { 0.0, 180.0, true }, { 4.0, 90.0 } }, 4.0, 60000.0, 44000.0 },
        { 44100.0, 2048, { { 0.0, 180.0, true }, { 4.0, 90.0 } }, 4.0, 55000.0, 40000.0 },
        { 48000.0, 1024, { { 0.0, 120.0, true }, { 4.0, 140.0 } }, 4.0, 60000.0, 44000.0 },
        { 44100.0, 2048, { { 0.0, 120.0, true }, { 4.0, 140.0 } }, 4.0, 55000.0, 40000.0 },
        { 96000.0, 256, { { 0.0, 120.0, true }, { 4.0, 140.0 } }, 4.0, 120000.0, 88000.0 },
    };
    for (const auto& l : located)
    {
        auto h = ardour (l.rate, l.tempo, l.block, l.loopQuarters, 0.0);
        const TempoMap map (l.rate, h.tempo);
        const double pass = map.sampleAt (l.loopQuarters);
        h.stops.push_back ({ (juce::int64) (1.5 * pass), 1, map.quarterAt (l.toSample) });
        h.stops.push_back ({ (juce::int64) (3.5 * pass), 1, map.quarterAt (l.thenToSample) });
        h.samplesToPlay = (juce::int64) (6.0 * pass);
        rows.push_back ({ "the Ardour rows' locates into a ramp", h });
    }
    // Locates into a one-bar ramp halfway through passes 2 and 4.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 256, 1024, 2048 })
            for (const auto& [from, to] : { std::pair { 180.0, 90.0 }, std::pair { 120.0, 140.0 }, std::pair { 90.0, 180.0 } })
            {
                auto h = ardour (rate, { { 0.0, from, true }, { 4.0, to } }, block, 4.0, 0.0);
                const TempoMap map (rate, h.tempo);
                const double pass = map.sampleAt (4.0);
                h.stops.push_back ({ (juce::int64) (1.5 * pass), 1, map.quarterAt (0.8 * pass) });
                h.stops.push_back ({ (juce::int64) (3.5 * pass), 1, map.quarterAt (0.2 * pass) });
                h.samplesToPlay = (juce::int64) (6.0 * pass);
                rows.push_back ({ "locates into a ramp", h });
            }
    // A loop from bar 2 to bar 3 whose first bar ramps from 100 to 160 BPM.
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
        for (const int block : { 256, 1024, 2048 })
        {
            auto h = ardour (rate, { { 0.0, 100.0, true }, { 8.0, 160.0 } }, block, 0.0, 12.0);
            h.loop = { 4.0, 12.0 };
            h.startQuarter = 4.0;
            rows.push_back ({ "a loop that starts inside a ramp", h });
        }
    runAll (rows);
}

TEST (PlaybackOracle, ALocateIntoARampPlayedBeforeFollowsTheEarlierPassFromItsFirstBlock)
{
    // Ardour reports only a ramp's start tempo, but a loop that played the
    // ramp once has shown where the host is at every sample of it: a locate
    // back into it, halfway through the second pass, sounds on time from the
    // first block (no start-tempo allowance for a place played before).
    std::vector<Row> rows;
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
        for (const int block : { 1024, 2048 })
            for (const auto& [from, to] : { std::pair { 180.0, 90.0 }, std::pair { 200.0, 60.0 }, std::pair { 60.0, 200.0 },
                                            std::pair { 120.0, 140.0 } })
                for (const double into : { 0.3, 0.55, 0.8 })
                {
                    auto h = ardour (rate, { { 0.0, from, true }, { 4.0, to } }, block, 4.0, 0.0);
                    const TempoMap map (rate, h.tempo);
                    const double pass = map.sampleAt (4.0);
                    h.stops.push_back ({ (juce::int64) (1.5 * pass), 1, map.quarterAt (into * pass) });
                    h.locates.push_back ({ (juce::int64) (2.9 * pass), map.quarterAt ((1.1 - into) * pass) });
                    h.samplesToPlay = (juce::int64) (4.0 * pass);
                    rows.push_back ({ "a locate into a ramp played before", h });
                }
    runAll (rows);
}

TEST (PlaybackOracle, RampsThatTripleOrThirdTheTempoInLongBlocks)
{
    std::vector<Row> rows;
    for (const double rate : { 88200.0, 96000.0 })
    {
        rows.push_back ({ "60 to 200 BPM over a bar", ardour (rate, { { 0.0, 60.0, true }, { 4.0, 200.0 } }, 2048, 4.0, 30 * 1.6) });
        rows.push_back ({ "60 to 200 BPM, then a bar at 200",
                          ardour (rate, { { 0.0, 60.0, true }, { 4.0, 200.0 }, { 8.0, 200.0 } }, 2048, 8.0, 10 * 3.0) });
        rows.push_back ({ "200 to 60 BPM over a bar", ardour (rate, { { 0.0, 200.0, true }, { 4.0, 60.0 } }, 2048, 4.0, 10 * 2.0) });
    }
    runAll (rows);
}

TEST (PlaybackOracle, SteepRampsInLongBlocksAreFollowedFromTheirSecondBlockInTheFirstPass)
{
    // Ramps that halve, double or more than triple the tempo within a bar,
    // one after another with a step between them, and a loop that begins
    // with a slowing ramp, in blocks of 2048: from a stretch's second block
    // its positions show the ramp, from its first pass on.
    std::vector<Row> rows;
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        rows.push_back ({ "180 to 90, 90 to 180, a step to 200, 200 to 60 and 60 to 200 BPM",
                          ardour (rate, { { 0.0, 180.0, true }, { 4.0, 90.0, true }, { 8.0, 180.0 }, { 8.0, 200.0, true }, { 12.0, 60.0, true },
                                          { 16.0, 200.0 } },
                                  2048, 16.0, 3 * 6.6) });
        rows.push_back ({ "a loop that begins with 180 to 90 BPM", ardour (rate, { { 0.0, 180.0, true }, { 4.0, 90.0 } }, 2048, 4.0, 8 * 2.0) });
    }
    runAll (rows);
}

TEST (PlaybackOracle, NothingOfTheNextPassSoundsBeforeTheWrap)
{
    // A gentle ramp over a one-bar loop: the estimate puts the loop's end
    // within a few samples of the block's end, where Ardour cuts its cycle.
    std::vector<Row> rows;
    for (const int block : { 64, 128, 2048 })
        for (const auto& [from, to] : { std::pair { 120.0, 130.0 }, std::pair { 130.0, 150.0 } })
            for (const int moved : { 0, 12416 - 640, 3000 })
            {
                // Ardour starts its loop play with ten blocks from the loop's
                // start, then moves on by some blocks.
                auto h = ardour (44100.0, { { 0.0, from, true }, { 4.0, to } }, block, 4.0, 30 * 2.0);
                const TempoMap map (44100.0, h.tempo);
                if (moved > 0)
                    h.locates.push_back ({ 10 * block, map.quarterAt (10.0 * block + moved) });
                rows.push_back ({ "a gentle ramp over many passes", h });
            }
    runAll (rows);
}

TEST (PlaybackOracle, ARampFromASteadyBarAtItsStartTempo)
{
    // How users draw an accelerando: a bar at 120 BPM, a bar from 120 to 140,
    // then 140; looped over the first two bars, and played on without a loop.
    std::vector<Row> rows;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 256, 512, 1024, 2048 })
            for (const bool loops : { true, false })
            {
                auto h = ardour (rate, { { 0.0, 120.0 }, { 4.0, 120.0, true }, { 8.0, 140.0 } }, block, loops ? 8.0 : 0.0, loops ? 20.0 : 10.0);
                rows.push_back ({ "a steady bar, then a ramp from its tempo", h, std::nullopt, 8.0 });
            }
    runAll (rows);
}

TEST (PlaybackOracle, AfterATempoChangeTheRoundingOfTheFirstReportDoesNotStay)
{
    // Ardour's sample positions are exact and its song positions rounded to
    // 1/1920 of a quarter, which at 61 BPM and 96 kHz is 49 samples: once a
    // beat has passed after a change, the reports have shown where the host is.
    std::vector<Row> rows;
    for (const double rate : { 88200.0, 96000.0 })
        for (const int block : { 512, 1024 })
        {
            rows.push_back ({ "a drop to 61 BPM", ardour (rate, { { 0.0, 140.0 }, { 2.0, 61.0 } }, block, 4.0, 30.0), std::nullopt, 8.0 });
            rows.push_back ({ "a drop to 70 BPM", ardour (rate, { { 0.0, 150.0 }, { 2.0, 70.0 } }, block, 4.0, 30.0), std::nullopt, 8.0 });
            rows.push_back ({ "150, 62 and 71 BPM", ardour (rate, { { 0.0, 150.0 }, { 4.0, 62.0 }, { 8.0, 71.0 } }, block, 12.0, 40.0),
                              std::nullopt, 8.0 });
        }
    runAll (rows);
}

TEST (PlaybackOracle, TempoChangesOnTheBeatsOfALoopKeepEveryNoteWholeInEveryPass)
{
    // 197 BPM, 127 from beat 2 and 197 from beat 3, over thirty passes of a
    // one-bar loop: the note at each change lasts its step in every pass.
    std::vector<Row> rows;
    for (const double rate : { 44100.0, 48000.0 })
        for (const int block : { 512, 1024 })
            rows.push_back ({ "tempo changes on the beats", ardour (rate, { { 0.0, 197.0 }, { 1.0, 127.0 }, { 2.0, 197.0 } }, block, 4.0, 30 * 1.6),
                              std::nullopt, 8.0 });
    runAll (rows);
}

TEST (PlaybackOracle, ASampleClockThatWobblesIsNoRelocation)
{
    // A host whose sample position is reported late now and then, though it
    // plays on evenly: an exact host's a sample late, and two samples late
    // where the host rounds its song position to 1/1920 of a quarter.
    std::vector<Row> rows;
    for (const int block : { 128, 256, 512, 1024 })
        for (const int every : { 100, 101, 7 })
            for (const bool loops : { false, true })
                for (const auto& [wobble, rounding] : { std::pair { 1, 0 }, std::pair { 2, 1920 } })
                {
                    HostBehaviour h;
                    h.blockSizes = { block };
                    h.sampleClockWobbleEvery = every;
                    h.sampleClockWobbleSamples = wobble;
                    h.ppqRounding = rounding;
                    if (loops)
                        h.loop = { 0.0, 4.0 };
                    h.samplesToPlay = seconds (48000.0, 12.0);
                    rows.push_back ({ "a sample clock off now and then", h });
                }
    runAll (rows);
}

TEST (PlaybackOracle, AStopInsideARampAndAStartWhereItStood)
{
    // A two-bar loop ramping from 90 to 150 BPM, stopped halfway through its
    // second pass for a quarter of a second and started again where it stood,
    // played through the processor: nothing sounds on while it stands.
    std::vector<Row> rows;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 256, 512, 1024, 2048 })
        {
            auto h = ardour (rate, { { 0.0, 90.0, true }, { 8.0, 150.0 } }, block, 8.0, 16.0);
            const TempoMap map (rate, h.tempo);
            h.stops.push_back ({ (juce::int64) (map.sampleAt (8.0) + map.sampleAt (4.5)), (juce::int64) (0.25 * rate), std::nullopt });
            rows.push_back ({ "a stop inside a ramp", h, std::nullopt, std::nullopt, true });
        }
    runAll (rows);
}

TEST (PlaybackOracle, AnExactHostFollowedWhereverItMoves)
{
    // An exact host at 120 BPM moves its position back or on by a few
    // hundred samples or a few (as hosts slaved to timecode or Link nudge
    // it): its sample position moves with it.
    std::vector<Row> rows;
    for (const double moved : { -400.0, -30.0, 3.0, 250.0 })
            for (const int block : { 256, 1000 })
            {
                HostBehaviour h;
                h.blockSizes = { block };
                h.samplesToPlay = seconds (48000.0, 6.0);
                h.locates.push_back ({ 96000, (96000.0 + moved) / 24000.0 });
                rows.push_back ({ "moved by " + std::to_string ((int) moved) + " samples", h });
            }
    runAll (rows);
}

TEST (PlaybackOracle, ARelocationOnlyTheSongPositionShowsIsFollowedAtOnce)
{
    // A host whose sample position runs on by the block while its song
    // position jumps a sixteenth or a beat either way, exact or rounded to
    // 1/1920 of a quarter: no tempo the reports have shown takes it there.
    std::vector<Row> rows;
    for (const int block : { 512, 2048, 4096 })
        for (const double moved : { 0.25, -0.25, 1.0, 0.75 })
            for (const int rounding : { 0, 1920 })
            {
                HostBehaviour h;
                h.blockSizes = { block };
                h.ppqRounding = rounding;
                h.clockRunsOnAtLocates = true;
                h.samplesToPlay = seconds (48000.0, 6.0);
                h.locates.push_back ({ 96000, 96000.0 / 24000.0 + moved });
                h.locates.push_back ({ 192000, 192000.0 / 24000.0 + 2.0 * moved });
                rows.push_back ({ "moved by " + std::to_string (moved) + " quarters, the clock ran on", h });
            }
    // The same inside Ardour's ramps reported at their start tempo, at the
    // common rates: the tempo the positions show, and how far it may be
    // off, tell a move beyond it.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 256, 1024, 2048 })
            for (const auto& [from, to] : { std::pair { 180.0, 90.0 }, std::pair { 90.0, 180.0 }, std::pair { 120.0, 140.0 },
                                            std::pair { 200.0, 60.0 } })
                for (const double moved : { 0.25, -0.25, 1.0 })
                {
                    auto h = ardour (rate, { { 0.0, from, true }, { 8.0, to } }, block, 0.0, 0.0);
                    h.clockRunsOnAtLocates = true;
                    const TempoMap map (rate, h.tempo);
                    h.locates.push_back ({ (juce::int64) map.sampleAt (2.0), 2.0 + moved });
                    h.locates.push_back ({ (juce::int64) map.sampleAt (4.0 + moved), 4.0 + 3.0 * moved });
                    h.samplesToPlay = (juce::int64) map.sampleAt (7.0);
                    rows.push_back ({ "moved inside a ramp by " + std::to_string (moved) + " quarters, the clock ran on", h });
                }
    runAll (rows);
}

TEST (PlaybackOracle, ASampleClockThatWobblesAfterATempoChangeIsNoRelocation)
{
    // Tempo steps anywhere in a one or two-bar loop, cut or not, under
    // 1/1920 rounding, and a sample clock one or two samples off now and
    // then: where the tempo changed inside the previous block, the host's
    // move cannot be measured at its tempo, and a wobble is no relocation.
    std::mt19937 random (72);
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };
    const int blocks[] = { 64, 128, 256, 512, 1024, 2048 };
    std::vector<Row> rows;
    for (int i = 0; i < 400; ++i)
    {
        const auto uniform = [&] (double low, double high) { return std::uniform_real_distribution<double> (low, high) (random); };
        HostBehaviour h;
        h.sampleRate = rates[random() % std::size (rates)];
        h.tempo = { { 0.0, uniform (60.0, 200.0) } };
        for (int c = 1 + (int) (random() % 3); c > 0; --c)
            h.tempo.push_back ({ uniform (0.25, 8.0), std::clamp (h.tempo[0].bpm * uniform (0.5, 2.0), 40.0, 300.0) });
        h.blockSizes = { blocks[random() % std::size (blocks)] };
        h.ppqRounding = 1920;
        h.loop = { 0.0, 4.0 * (double) (1 + random() % 2) };
        h.loopInWholeSamples = true;
        h.cutsAtLoopEnd = random() % 2 == 0;
        h.sampleClockWobbleEvery = 3 + (int) (random() % 20);
        h.sampleClockWobbleSamples = 1 + (int) (random() % 2);
        h.startQuarter = uniform (0.0, h.loop->second);
        h.samplesToPlay = (juce::int64) (h.sampleRate * uniform (4.0, 10.0));
        h.seed = (std::uint32_t) i;
        rows.push_back ({ "tempo steps and a sample clock off now and then", h });
    }
    runAll (rows);
}

TEST (PlaybackOracle, AHostThatVariesItsBlockSizesAndRoundsPlaysEachDownbeatOnTime)
{
    // Blocks of any size from 64 to 1024 samples, the position rounded to
    // 1/960 or 1/1920 of a quarter, a loop cut or not.
    std::mt19937 random (44);
    std::vector<Row> rows;
    for (int i = 0; i < 240; ++i)
    {
        HostBehaviour h;
        h.sampleRate = i % 3 == 0 ? 44100.0 : 48000.0;
        h.tempo = { { 0.0, std::uniform_real_distribution<double> (70.0, 180.0) (random) } };
        h.loop = { 0.0, (double) (4 * (1 + i % 2)) };
        h.loopInWholeSamples = i % 4 < 2;
        h.cutsAtLoopEnd = i % 8 < 4;
        h.ppqRounding = i % 2 == 0 ? 960 : 1920;
        h.randomBlockSizes = std::pair { 64, 1024 };
        h.seed = (std::uint32_t) i;
        h.samplesToPlay = seconds (h.sampleRate, 12.0);
        rows.push_back ({ "random blocks, rounded", h });
    }
    runAll (rows);
}

TEST (PlaybackOracle, NotesAfterATempoDropJustBeforeALoopsEndFollowTheHost)
{
    // An exact host: a one-bar loop at 120 BPM whose tempo falls to 40 or 60
    // BPM so many samples (at 120 BPM) before its end.
    std::vector<Row> rows;
    for (const int block : { 256, 512 })
        for (const double slower : { 40.0, 60.0 })
            for (const int before : { 100, 130, 160, 190, 230 })
            {
                HostBehaviour h;
                h.tempo = { { 0.0, 120.0 }, { 4.0 - before / 24000.0, slower } };
                h.startQuarter = 2.0;
                h.loop = { 0.0, 4.0 };
                h.blockSizes = { block };
                h.samplesToPlay = seconds (48000.0, 14.0);
                rows.push_back ({ "a drop " + std::to_string (before) + " samples before the loop's end", h });
            }
    runAll (rows);
}

TEST (PlaybackOracle, ASteepTempoMapAcrossACutLoopPlaysEachDownbeatOnTheSeam)
{
    std::vector<Row> rows;
    for (const int block : { 512, 2048 })
        for (const auto& [from, to] : { std::pair { 20.0, 300.0 }, std::pair { 300.0, 20.0 }, std::pair { 60.0, 240.0 } })
        {
            HostBehaviour h;
            h.sampleRate = 44100.0;
            h.tempo = { { 0.0, from, true }, { 8.0, to } };
            h.loop = { 0.0, 8.0 };
            h.blockSizes = { block };
            h.samplesToPlay = seconds (44100.0, 40.0);
            rows.push_back ({ "a ramp across a two-bar loop", h });
        }
    runAll (rows);
}

TEST (PlaybackOracle, ALocateThatPlaysOneBlockAndStopsKeepsItsNotes)
{
    // Ardour's host located to a place it plays one block of before its
    // transport stands for a while and starts again where it stood (or
    // elsewhere): a step the located block reaches within the rounding of
    // its one report sounds there or after the start, once.
    std::vector<Row> rows;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 256, 1024 })
            for (const double bpm : { 97.693548, 120.0, 150.0 })
                for (const bool where : { true, false })
                for (const double ticks : { 0.2, 0.4, 0.6, 0.8 })
                {
                    auto h = ardour (rate, { { 0.0, bpm } }, block, 0.0, 4.0);
                    const TempoMap map (rate, h.tempo);
                    // Located so that the block it plays ends less than a tick before sixteenth 15.
                    const double to = 3.75 - block * bpm / (60.0 * rate) - ticks / 1920.0;
                    h.stops.push_back ({ (juce::int64) rate, 1, to });
                    h.stops.push_back ({ (juce::int64) rate + 2 * block - 1, (juce::int64) (0.05 * rate),
                                         where ? std::nullopt : std::optional<double> (6.0) });
                    rows.push_back ({ "a locate, one block, a stop", h });
                }
    runAll (rows);
}

TEST (PlaybackOracle, ALoopKeptInWholeSamplesDoesNotDrift)
{
    // The loop's end in whole samples lies a third of a sample before the bar
    // line (89,302 against 89,302.33 at 48 kHz and 129 BPM), and the host
    // reports it, rounded to 1/1920 of a quarter, as the bar line: 50 passes
    // and more.
    std::vector<Row> rows;
    for (const auto& [rate, bpm] : { std::pair { 48000.0, 129.0 }, std::pair { 96000.0, 140.0 }, std::pair { 48000.0, 140.0 },
                                     std::pair { 44100.0, 133.0 } })
        for (const bool cut : { true, false })
            for (const int rounding : { 1920, 0 })
            {
                HostBehaviour h;
                h.sampleRate = rate;
                h.tempo = { { 0.0, bpm } };
                h.loop = { 0.0, 4.0 };
                h.loopInWholeSamples = true;
                h.cutsAtLoopEnd = cut;
                h.ppqRounding = rounding;
                h.blockSizes = { 512 };
                h.samplesToPlay = (juce::int64) (56 * 4 * rate * 60.0 / bpm);
                rows.push_back ({ "a one-bar loop in whole samples", h });
            }
    runAll (rows);
}

TEST (PlaybackOracle, PreRollWithTheSamplePositionClampedAtZeroPlaysWholeNotes)
{
    std::vector<Row> rows;
    for (const int block : { 480, 512, 1024, 4096 })
        for (const double jitter : { 0.0, 200.0 })
            for (const bool loops : { true, false })
            {
                HostBehaviour h;
                h.startQuarter = -4.0;
                if (loops)
                    h.loop = { 0.0, 4.0 };
                h.blockSizes = { block };
                h.jitterSamples = jitter;
                h.samplesToPlay = seconds (48000.0, 6.0);
                rows.push_back ({ "pre-roll from a bar before the song", h });
            }
    runAll (rows);
}

TEST (PlaybackOracle, SteadyTempoLoopsAtAnyRateBlockAndLength)
{
    // Loops of 6 to 28 sixteenths, 20 to 999 BPM, blocks of 1 to 8192
    // samples, cut and uncut, 22.05 to 192 kHz, each run crossing several seams.
    std::mt19937 random (34);
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    std::vector<Row> rows;
    for (int i = 0; i < 1500; ++i)
    {
        HostBehaviour h;
        h.sampleRate = rates[random() % std::size (rates)];
        const double bpm = std::uniform_real_distribution<double> (20.0, 999.0) (random);
        h.tempo = { { 0.0, bpm } };
        const int block = i % 4 == 0 ? 1 + (int) (random() % 64) : 1 + (int) (random() % 8192);
        h.blockSizes = { block };
        const int length = 6 + (int) (random() % 23);
        const double start = (double) (random() % 32) / 4.0;
        h.loop = { start, start + length / 4.0 };
        h.cutsAtLoopEnd = random() % 2 == 0;
        const double loopSamples = length * h.sampleRate * 15.0 / bpm;
        // Long enough for three seams, short enough for 4000 blocks.
        const auto wanted = (juce::int64) (3.3 * loopSamples);
        h.samplesToPlay = std::min<juce::int64> (wanted, 4000 * (juce::int64) block);
        h.startQuarter = h.loop->second - std::min (0.9 * length / 4.0, (double) h.samplesToPlay / 3.0 / loopSamples * length / 4.0);
        h.seed = (std::uint32_t) i;
        rows.push_back ({ "a steady loop", h });
    }
    runAll (rows);
}

TEST (PlaybackOracle, AHostThatVariesItsBlockSizesWrapsInsideTheBlock)
{
    // An uncut loop played in blocks of two sizes in turn, and of sizes that
    // vary more: a shorter block that ends just after the loop's end is not
    // one the host cut there.
    std::mt19937 random (515);
    const std::vector<int> sizes[] = { { 515, 261 }, { 261, 515 }, { 512, 128, 1024 }, { 300, 301, 299, 160 } };
    std::vector<Row> rows;
    for (const auto& blocks : sizes)
        for (int i = 0; i < 40; ++i)
        {
            HostBehaviour h;
            h.sampleRate = i % 2 == 0 ? 48000.0 : 44100.0;
            const double bpm = std::uniform_real_distribution<double> (60.0, 200.0) (random);
            h.tempo = { { 0.0, bpm } };
            h.loop = { 0.0, (double) (1 + i % 4) };
            h.cutsAtLoopEnd = false;
            h.blockSizes = blocks;
            h.startQuarter = std::uniform_real_distribution<double> (0.0, h.loop->second) (random);
            h.samplesToPlay = (juce::int64) (h.sampleRate * 4.0);
            h.seed = (std::uint32_t) i;
            rows.push_back ({ "blocks of varying sizes", h });
        }
    runAll (rows);
}

TEST (PlaybackOracle, TempoMapsLoopsRoundingJitterAndPreRollTogether)
{
    // Every kind of host at once: tempo maps with jumps anywhere and ramps,
    // across loops or not, loops cut or uncut, kept as positions or in whole
    // samples, rounding, jitter, pre-roll, with and without a sample position.
    std::mt19937 random (40);
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int roundings[] = { 0, 0, 960, 1920 };
    std::vector<Row> rows;
    for (int i = 0; i < 1500; ++i)
    {
        const auto uniform = [&] (double low, double high) { return std::uniform_real_distribution<double> (low, high) (random); };
        HostBehaviour h;
        h.sampleRate = rates[random() % std::size (rates)];
        const double bpm = uniform (40.0, 400.0);
        h.tempo = { { 0.0, bpm, random() % 4 == 0 } };
        const int changes = (int) (random() % 3);
        for (int c = 0; c < changes; ++c)
            h.tempo.push_back ({ uniform (0.25, 8.0), bpm * uniform (0.67, 1.5), random() % 3 == 0 });
        const int block = i % 5 == 0 ? 1 + (int) (random() % 128) : 1 + (int) (random() % 8192);
        h.blockSizes = { block };
        if (random() % 5 != 0)
        {
            const double start = (double) (random() % 8) / 4.0;
            h.loop = { start, start + (double) (4 + random() % 28) / 4.0 };
            h.cutsAtLoopEnd = random() % 2 == 0;
            h.loopInWholeSamples = random() % 3 == 0;
            h.keepsFractionAtWrap = random() % 3 == 0;
        }
        h.ppqRounding = roundings[random() % std::size (roundings)];
        h.jitterSamples = random() % 3 == 0 ? uniform (0.0, 0.004 * h.sampleRate) : 0.0;
        h.givesSamplePosition = random() % 6 != 0;
        h.startQuarter = random() % 6 == 0 ? -uniform (0.1, 2.0) : uniform (0.0, 6.0);
        h.samplesToPlay = std::min<juce::int64> ((juce::int64) (h.sampleRate * uniform (2.0, 10.0)), 3000 * (juce::int64) block);
        h.seed = (std::uint32_t) i;
        // Ramps even per quarter note as Ardour's, reported at their start
        // tempo by a host that plays as Ardour does (it rounds, gives an
        // exact clock, cuts its cycle at the loop's end, in blocks of up to
        // 2048 samples), or even in time as tempo automation draws them.
        h.rampsEvenlyInTime = i % 2 == 0;
        h.reportsRampStartTempo = ! h.rampsEvenlyInTime && h.ppqRounding > 0 && h.jitterSamples == 0.0 && h.givesSamplePosition
                               && block <= 2048 && h.cutsAtLoopEnd;
        // Hosts playback cannot follow yet, with the faults each has now
        // (4 runs in 1500), none of them a real host's: reports rounded to a
        // tick grid and jittered too (2 runs), where a stretch's first few
        // reports cannot tell the jitter from a ramp reported at its start
        // tempo until they turn back or reportsToTell of them near a block,
        // the pass before's among them, show it; heavy jitter inside a tempo
        // map; and a host with no sample position that wraps inside its
        // block where its ramp ends at the loop's end, which it reports at
        // its own tempo.
        static const std::map<int, int> knownLimits { { 46, 2 }, { 184, 6 }, { 201, 1 }, { 1277, 1 } };
        const auto known = knownLimits.find (i);
        rows.push_back ({ "a host of every kind", h,
                          known != knownLimits.end() ? std::optional<int> (known->second) : std::nullopt });
    }
    runAll (rows, false);
}

TEST (PlaybackOracle, ArdoursHostsStartLocateAndLoopInsideRamps)
{
    // Ardour's hosts at random: a ramp even per quarter note (reported at
    // its start tempo) from the song's start to a beat up to two bars on,
    // changing its tempo up to three times within a bar, and beyond it a
    // steady stretch or a ramp, and a change on a beat; a loop of one to
    // three bars from a beat inside the ramp, in whole samples at or before
    // its points, played from inside the ramp and located into it while it
    // rolls, in any of Ardour's block sizes at the common rates.
    std::mt19937 random (55);
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };
    const int blocks[] = { 64, 128, 256, 512, 1024, 2048 };
    std::vector<Row> rows;
    for (int i = 0; i < 400; ++i)
    {
        const auto uniform = [&] (double low, double high) { return std::uniform_real_distribution<double> (low, high) (random); };
        const auto beats = [&] (int from, int to) { return (double) (from + (int) (random() % (unsigned) (to - from + 1))); };
        const double rate = rates[random() % std::size (rates)];
        // Ramps that change the tempo by up to three times within a bar.
        const auto rampedFrom = [&] (double bpm, double quarters)
        {
            const double most = std::log (3.0) * std::min (1.0, quarters / 4.0);
            return std::clamp (bpm * std::exp (uniform (-most, most)), 40.0, 300.0);
        };
        std::vector<TempoMap::Point> tempo { { 0.0, uniform (60.0, 200.0), true } };
        const double rampEnd = beats (2, 8);
        tempo.push_back ({ rampEnd, rampedFrom (tempo[0].bpm, rampEnd), random() % 2 == 0 });
        if (random() % 2 == 0)
        {
            const double next = beats (1, 8);
            tempo.push_back ({ rampEnd + next, tempo.back().rampsToNext ? rampedFrom (tempo.back().bpm, next)
                                                                        : std::clamp (tempo.back().bpm * uniform (0.5, 2.0), 40.0, 300.0) });
        }
        auto h = ardour (rate, tempo, blocks[random() % std::size (blocks)], 0.0, 0.0);
        const double ramp = tempo[1].quarter;
        const double loopStart = beats (0, (int) ramp - 1);
        h.loop = { loopStart, loopStart + 4.0 * beats (1, 3) };
        const auto insideTheRamp = [&] { return uniform (std::max (0.0, loopStart - 1.0), ramp); };
        h.startQuarter = std::max (loopStart, insideTheRamp());
        const TempoMap map (rate, tempo);
        const double pass = map.sampleAt (h.loop->second) - map.sampleAt (loopStart);
        h.samplesToPlay = (juce::int64) (pass * uniform (2.5, 4.0));
        for (int l = (int) (random() % 3); l > 0; --l)
            h.stops.push_back ({ (juce::int64) uniform (0.3 * pass, (double) h.samplesToPlay - 0.3 * pass), 1, std::max (loopStart, insideTheRamp()) });
        std::sort (h.stops.begin(), h.stops.end(), [] (const auto& a, const auto& b) { return a.atRunSample < b.atRunSample; });
        h.seed = (std::uint32_t) i;
        rows.push_back ({ "Ardour's host", h });
    }
    runAll (rows);
}
TEST (PlaybackOracle, AStartJustBeforeALoopsEndInsideARampWrapsWithTheHost)
{
    // Ardour started a few ticks to a tenth of a quarter before the end of a
    // loop its ramp spans: the first blocks know the tempo only from the
    // reported start tempo and a rounded secant, and the host cuts its cycle
    // at the loop's end, so the loop's first step waits for the host's wrap.
    std::vector<Row> rows;
    for (const double rate : { 44100.0, 88200.0, 96000.0 })
        for (const int block : { 256, 1024, 2048 })
            for (const auto& [from, to] : { std::pair { 180.0, 90.0 }, std::pair { 200.0, 60.0 }, std::pair { 140.0, 120.0 }, std::pair { 90.0, 180.0 } })
                for (const double before : { 0.005, 0.013, 0.03, 0.1 })
                {
                    auto h = ardour (rate, { { 0.0, from, true }, { 4.0, to } }, block, 4.0, 4.0);
                    h.startQuarter = 4.0 - before;
                    rows.push_back ({ "a start just before the loop's end", h });
                }
    runAll (rows);
}
