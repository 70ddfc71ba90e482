// Playback under hosts that round or jitter the song position they report, loop
// and locate: every step of every pass plays once, on its sample.
#include "processor/PlaybackTimeline.h"
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace swingloom::test;

namespace
{
    /** A host's transport as real hosts report it: the song position advances
        sample by sample, but the position in quarter notes handed to the
        plug-in may be rounded to 1/ppqRounding of a beat, and the sample
        position may be left out. Blocks end where play() is asked to stop, so
        a loop that jumps back at its end cuts its last block there. */
    class RoundingHost final : public juce::AudioPlayHead
    {
    public:
        struct Settings
        {
            double sampleRate = 48000.0;
            int blockSize = 256;
            int ppqRounding = 0; // 0: exact
            bool givesSamplePosition = true;
            double bpm = 120.0;
            /** Loop points to report; the host itself plays on through them. */
            std::optional<LoopPoints> loop;
        };

        RoundingHost (TactwrightAudioProcessor& p, const Settings& s) : processor (p), settings (s)
        {
            processor.setPlayHead (this);
            processor.setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
            processor.prepareToPlay (settings.sampleRate, settings.blockSize);
            midi.ensureSize (64 * 1024);
        }

        ~RoundingHost() override { processor.setPlayHead (nullptr); }

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            info.setBpm (settings.bpm);
            double ppq = exactPpq();
            if (settings.ppqRounding > 0)
                ppq = std::round (ppq * settings.ppqRounding) / settings.ppqRounding;
            info.setPpqPosition (ppq);
            if (settings.givesSamplePosition)
                info.setTimeInSamples (songSample());
            if (settings.loop.has_value())
            {
                info.setIsLooping (true);
                info.setLoopPoints (*settings.loop);
            }
            return info;
        }

        double samplesPerQuarter() const { return settings.sampleRate * 60.0 / settings.bpm; }
        double samplesPerSixteenth() const { return samplesPerQuarter() / 4.0; }

        /** Plays on for this many samples in blocks of the block size, the last one shorter. */
        void play (juce::int64 numSamples)
        {
            playing = true;
            for (juce::int64 done = 0; done < numSamples;)
            {
                const auto length = (int) std::min<juce::int64> (settings.blockSize, numSamples - done);
                processBlock (length);
                samplesSinceAnchor += length;
                done += length;
            }
        }

        /** Moves the song position, as a locate or a loop does (the song's tempo is constant). */
        void locate (double ppq)
        {
            anchorPpq = ppq;
            anchorSample = std::llround (ppq * samplesPerQuarter());
            samplesSinceAnchor = 0;
        }

        /** Changes the tempo from the current position on; the sample position runs on. */
        void setTempo (double bpm)
        {
            anchorPpq = exactPpq();
            anchorSample = songSample();
            samplesSinceAnchor = 0;
            settings.bpm = bpm;
        }

        /** Stops the transport for one block: whatever sounds ends. */
        void stop()
        {
            playing = false;
            processBlock (settings.blockSize);
        }

        /** Every note-on and note-off at its sample, counted from the first block played. */
        std::vector<NoteEvent> events;
        juce::int64 elapsed = 0;

    private:
        double exactPpq() const { return anchorPpq + (double) samplesSinceAnchor / samplesPerQuarter(); }
        juce::int64 songSample() const { return anchorSample + samplesSinceAnchor; }

        void processBlock (int length)
        {
            juce::AudioBuffer<float> audio (2, length);
            audio.clear();
            midi.clear();
            processor.processBlock (audio, midi);
            appendEvents (midi, elapsed, events);
            elapsed += length;
        }

        TactwrightAudioProcessor& processor;
        Settings settings;
        juce::MidiBuffer midi;
        bool playing = false;
        double anchorPpq = 0.0;
        juce::int64 anchorSample = 0, samplesSinceAnchor = 0;
    };

    std::vector<juce::int64> noteOnsOf (const std::vector<PlayedNote>& notes)
    {
        std::vector<juce::int64> onsets;
        for (const auto& note : notes)
            onsets.push_back (note.noteOn);
        return onsets;
    }

    /** The sample on which a note due at exactSample sounds. */
    juce::int64 sampleOf (double exactSample) { return (juce::int64) std::floor (exactSample + 1.0e-6); }
}

//==============================================================================
TEST (PlaybackTimeline, TellsARelocationFromRoundingJitterAndAWobblingClock)
{
    // 120 BPM at 48000 Hz: a sixteenth lasts 6000 samples and the tolerance is
    // 480 samples, 0.08 of a sixteenth. A first block of 6000 samples from
    // sixteenth 8 (sample 48000) makes the next one due at sixteenth 9, sample
    // 54000. Two reports off each other by more than a sample lie off any line
    // at the tempo by more than an exact host's rounding: the block starts in
    // the middle of their spread. A host whose sample position ran on by the
    // block played on, however far its report lies, but where no tempo from
    // a quarter to four times the reported one takes it (8.25 to 12); a
    // host without one relocated where its report lies beyond the tolerance.
    const double tolerance = 0.08;
    const double tickOn = 9.0 + 1.0 / 480.0;                             // reported to 1/1920 of a quarter
    const double roundingOfTwo = 2.0 / 1920.0 + 1.0 / 6000.0;            // half a tick and a sample
    struct Case
    {
        const char* what;
        std::optional<double> position;
        std::optional<juce::int64> timeInSamples;
        bool relocated;
        double start;
    };
    const Case cases[] = {
        { "on course", 9.0, 54000, false, 9.0 },
        { "late, within the tolerance", 9.0 + 0.99 * tolerance, 54000, false, 9.0 + 0.495 * tolerance },
        { "early, within the tolerance", 9.0 - 0.99 * tolerance, 54000, false, 9.0 - 0.495 * tolerance },
        { "late beyond the tolerance, no sample position", 9.0 + 1.01 * tolerance, std::nullopt, true, 9.0 + 1.01 * tolerance },
        { "early beyond the tolerance, no sample position", 9.0 - 1.01 * tolerance, std::nullopt, true, 9.0 - 1.01 * tolerance },
        { "late beyond the tolerance, the sample position ran on", 9.0 + 1.01 * tolerance, 54000, false, 9.0 + 0.505 * tolerance },
        { "early beyond the tolerance, the sample position ran on", 9.0 - 1.01 * tolerance, 54000, false, 9.0 - 0.505 * tolerance },
        { "beyond four times the tempo, the sample position ran on", 12.2, 54000, true, 12.2 },
        { "back, the sample position ran on", 8.1, 54000, true, 8.1 },
        { "a loop back to the start", 0.0, 0, true, 0.0 },
        { "a loop whose sample position runs on", 0.0, 54000, true, 0.0 },
        { "the sample position jumps, the song position runs on", 9.0, 102000, false, 9.0 },
        { "the sample position a sample on, the song position on course", 9.0, 54001, false, 9.0 },
        { "the host moved 479 samples, its sample position with it", 9.0 + 479.0 / 6000.0, 54479, true, 9.0 + 479.0 / 6000.0 },
        { "the host moved 3 samples, its sample position with it", 9.0 + 3.0 / 6000.0, 54003, true, 9.0 + 3.0 / 6000.0 },
        { "the sample position two samples on, the report rounded a tick on", tickOn, 54002, false, tickOn - roundingOfTwo },
        { "the sample position two samples back, the report rounded a tick on", tickOn, 53998, false, tickOn - roundingOfTwo },
        { "no sample position: the song position decides", 9.0 + 0.99 * tolerance, std::nullopt, false, 9.0 + 0.495 * tolerance },
        { "a sample position at the end of its range: the song position decides", 9.0, std::numeric_limits<juce::int64>::max(), false, 9.0 },
        { "a sample position at the start of its range: the song position decides", 9.0, std::numeric_limits<juce::int64>::min(), false, 9.0 },
        { "no song position: playback runs on", std::nullopt, 0, false, 9.0 },
        { "a song position that is not a number: playback runs on", std::nan (""), 54000, false, 9.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlaybackTimeline timeline;
        const auto first = timeline.advance ({ 120.0, 48000.0, 8.0, 48000 }, 6000);
        EXPECT_FALSE (first.relocated);
        EXPECT_EQ (first.playback.spans[0].position, 8.0);

        const auto next = timeline.advance ({ 120.0, 48000.0, c.position, c.timeInSamples }, 512);
        EXPECT_EQ (next.relocated, c.relocated);
        EXPECT_NEAR (next.playback.spans[0].position, c.start, 1.0e-9);
        EXPECT_NEAR (next.playback.spans[0].playFrom, c.relocated ? c.start : 9.0, 1.0e-9);
    }
}

TEST (PlaybackTimeline, FromItsSecondReportPlaysAtTheTempoThePositionsShow)
{
    // A host that reports 90 BPM (a ramp's start tempo, as Ardour does) while
    // its positions, rounded to 1/1920 of a quarter, move on at 120 BPM or at
    // 60 BPM, its sample clock on by the block: the first block plays at 90,
    // every later one at the positions' tempo, within two ticks over the block.
    for (const double shown : { 120.0, 60.0 })
        for (const int blockSize : { 256, 1024, 2048 })
        {
            SCOPED_TRACE (juce::String (shown) + " BPM in blocks of " + juce::String (blockSize));
            PlaybackTimeline timeline;
            const double start = 21.31; // sixteenths, off the rounding grid
            const double tick = 1.0 / 480.0, perBlock = blockSize * shown / (48000.0 * 15.0); // in sixteenths
            for (int block = 0; block < 8; ++block)
            {
                const double exact = start + block * perBlock;
                const double rounded = std::round (exact * 480.0) / 480.0;
                const auto played = timeline.advance ({ 90.0, 48000.0, rounded, 100000 + block * blockSize }, blockSize);
                ASSERT_FALSE (played.relocated) << "block " << block;
                if (block == 0)
                    EXPECT_EQ (played.bpm, 90.0);
                else
                    EXPECT_NEAR (played.bpm, shown, shown * 2.0 * tick / perBlock) << "block " << block;
                // Each block starts within a tick and a sample of where the host is.
                EXPECT_NEAR (played.playback.spans[0].position, exact, tick + 1.0 / 8000.0) << "block " << block;
            }
        }
}

TEST (PlaybackTimeline, RoundedReportsOfAnExactStartNeverMoveIt)
{
    // A host that rounds its reports to 1/1920 of a quarter note (a tick is
    // 12.5 samples at 120 BPM and 48 kHz) and starts on a tick: every block
    // starts exactly where the host is, however its reports round.
    PlaybackTimeline timeline;
    for (int block = 0; block < 400; ++block)
    {
        const double exact = block * 441.0 / 6000.0;
        const double rounded = std::round (exact * 480.0) / 480.0;
        const auto played = timeline.advance ({ 120.0, 48000.0, rounded, block * 441 }, 441);
        ASSERT_FALSE (played.relocated);
        ASSERT_NEAR (played.playback.spans[0].position, exact, 1.0e-9) << "block " << block;
        ASSERT_EQ (played.bpm, 120.0);
    }
}

TEST (PlaybackTimeline, FollowsTheHostsTempoAndAStopWhereItStood)
{
    PlaybackTimeline timeline;
    timeline.advance ({ 120.0, 48000.0, 0.0, 6000 }, 6000); // one sixteenth at 120 BPM

    // At 90 BPM a sixteenth lasts 8000 samples: the next block starts one later.
    auto block = timeline.advance ({ 90.0, 48000.0, 1.0, 12000 }, 8000);
    EXPECT_FALSE (block.relocated);
    EXPECT_EQ (block.playback.spans[0].position, 1.0);
    EXPECT_EQ (block.bpm, 90.0);
    block = timeline.advance ({ 90.0, 48000.0, 2.0, 20000 }, 512);
    EXPECT_FALSE (block.relocated);
    EXPECT_EQ (block.playback.spans[0].position, 2.0);

    // Stopped, the transport may start where it stood: playback goes on.
    timeline.stop();
    block = timeline.advance ({ 90.0, 48000.0, 2.0 + 512.0 / 8000.0, 20512 }, 512);
    EXPECT_FALSE (block.relocated);
    EXPECT_EQ (block.playback.spans[0].position, 2.064);
    EXPECT_EQ (block.playback.spans[0].playFrom, 2.064);

    // Or anywhere: that is no relocation either (nothing sounds).
    timeline.stop();
    block = timeline.advance ({ 90.0, 48000.0, 40.0, 960000 }, 512);
    EXPECT_FALSE (block.relocated);
    EXPECT_EQ (block.playback.spans[0].position, 40.0);

    // A tempo or rate at which nothing plays, or so fast that a sixteenth
    // lasts less than a sample, takes the host's position and breaks the course.
    for (const auto& [bpm, rate] : { std::pair { 0.0, 48000.0 }, std::pair { 120.0, 0.0 },
                                     std::pair { std::nan (""), 48000.0 }, std::pair { 1.0e6, 8000.0 } })
    {
        block = timeline.advance ({ bpm, rate, 7.5, 1 }, 512);
        EXPECT_FALSE (block.relocated);
        EXPECT_EQ (block.playback.spans[0].position, 7.5);
        block = timeline.advance ({ 120.0, 48000.0, 3.0, 2 }, 512);
        EXPECT_FALSE (block.relocated);
        EXPECT_EQ (block.playback.spans[0].position, 3.0);
    }
}

TEST (PlaybackTimeline, ANewTempoLiesBetweenTheOldAndTheNewTempoCourse)
{
    // A first block of 6000 samples from sixteenth 8 at 120 BPM ends at 9;
    // had the tempo been 60 BPM all along it, at 8.5: a report at 60 BPM from
    // 8.5 to 9, within the tolerance (480 samples, 0.04 of a sixteenth at
    // 60 BPM), continues the course, and the block starts where it reports.
    // The same tempo allows the tolerance about 9 only.
    // Without a sample position that ran on (which would show that the host
    // played on), a report beyond that is a relocation.
    struct Case
    {
        const char* what;
        double bpm, position;
        std::optional<juce::int64> timeInSamples;
        bool relocated;
        double start;
    };
    const Case cases[] = {
        { "a ramp: inside the course", 60.0, 8.75, 54000, false, 8.75 },
        { "a jump at the block's end", 60.0, 9.0, 54000, false, 9.0 },
        { "a jump at the block's start", 60.0, 8.5, 54000, false, 8.5 },
        { "below the course, within the tolerance", 60.0, 8.47, 54000, false, 8.47 },
        { "above the course, within the tolerance", 60.0, 9.03, 54000, false, 9.03 },
        { "beyond the tolerance", 60.0, 8.45, std::nullopt, true, 8.45 },
        { "faster: the course runs from 9 to 10", 240.0, 9.6, 54000, false, 9.6 },
        { "the tempo held", 120.0, 9.03, 54000, false, 9.015 },
        { "the tempo held: only 9 is on course", 120.0, 8.75, std::nullopt, true, 8.75 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlaybackTimeline timeline;
        timeline.advance ({ 120.0, 48000.0, 8.0, 48000 }, 6000);
        const auto block = timeline.advance ({ c.bpm, 48000.0, c.position, c.timeInSamples }, 512);
        EXPECT_EQ (block.relocated, c.relocated);
        EXPECT_NEAR (block.playback.spans[0].position, c.start, 1.0e-9);
        EXPECT_EQ (block.bpm, c.bpm);

        // Notes between where the previous block ended and this one's start are
        // the ones it left out, or played already.
        ASSERT_EQ (block.playback.numSpans, 1);
        EXPECT_DOUBLE_EQ (block.playback.spans[0].playFrom, c.relocated ? c.start : 9.0);
    }
}

TEST (PlaybackTimeline, WhatPlayedBeforeATempoDropStaysPlayedUntilTheCoursePassesIt)
{
    // A block of 6000 samples from sixteenth 8 at 120 BPM plays up to 9. The
    // tempo falls to 40 BPM inside it: a sixteenth now lasts 18000 samples and
    // the host reports 8.4 next, so the blocks of 4096 samples that follow
    // (0.2276 of a sixteenth each) start behind what already played.
    const double perBlock = 4096.0 / 18000.0;
    struct Block
    {
        double bpm, reported;
        int numSamples;
        double start, playFrom;
    };
    const Block blocks[] = {
        { 120.0, 8.0, 6000, 8.0, 8.0 },
        { 40.0, 8.4, 4096, 8.4, 9.0 },
        { 40.0, 8.4 + perBlock, 4096, 8.4 + perBlock, 9.0 },
        { 40.0, 8.4 + 2 * perBlock, 4096, 8.4 + 2 * perBlock, 9.0 },
        { 40.0, 8.4 + 3 * perBlock, 4096, 8.4 + 3 * perBlock, 8.4 + 3 * perBlock },
    };

    PlaybackTimeline timeline;
    for (const auto& b : blocks)
    {
        SCOPED_TRACE (b.start);
        const auto played = timeline.advance ({ b.bpm, 48000.0, b.reported }, b.numSamples);
        EXPECT_FALSE (played.relocated);
        ASSERT_EQ (played.playback.numSpans, 1);
        EXPECT_NEAR (played.playback.spans[0].position, b.start, 1.0e-9);
        EXPECT_NEAR (played.playback.spans[0].playFrom, b.playFrom, 1.0e-9);
    }

    // A relocation forgets it: the host went back, so the notes play again.
    const auto back = timeline.advance ({ 40.0, 48000.0, 8.0 }, 4096);
    EXPECT_TRUE (back.relocated);
    EXPECT_EQ (back.playback.spans[0].playFrom, 8.0);
    const auto after = timeline.advance ({ 40.0, 48000.0, 8.0 + perBlock }, 4096);
    EXPECT_NEAR (after.playback.spans[0].playFrom, 8.0 + perBlock, 1.0e-9);
}

TEST (PlaybackTimeline, SplitsABlockWhereTheHostsLoopWraps)
{
    // 120 BPM at 48000 Hz: a sixteenth lasts 6000 samples. A two-bar loop
    // (sixteenths 0 to 32) and blocks of 441 samples.
    const double endless = std::numeric_limits<double>::infinity();
    const PlaybackTimeline::Loop twoBars { 0.0, 32.0 };
    struct Case
    {
        const char* what;
        double position;
        std::optional<PlaybackTimeline::Loop> loop;
        std::vector<PlaybackSpan> spans;
    };
    const auto atEnd = [] (double samples) { return 32.0 - samples / 6000.0; }; // so many samples before the loop's end
    // A pass plays the notes due from a sample before the loop's start to a
    // sample before its end (a hair less than a sample: a note due on a sample
    // stays on it).
    const double lastSample = (1.0 - PlaybackSpan::sampleTolerance) / 6000.0;
    const double passStart = -lastSample, passEnd = 32.0 - lastSample;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { "the loop's end inside the block", 31.95, twoBars,
          { { 0, 300, 31.95, 31.95, passEnd, false }, { 300, 141, 0.0, passStart, passEnd, true } } },
        { "the loop's end a hair past a sample counts as on it", atEnd (300.0000001), twoBars,
          { { 0, 300, atEnd (300.0000001), atEnd (300.0000001), passEnd, false }, { 300, 141, 0.0, passStart, passEnd, true } } },
        { "the loop's end between two samples: the loop restarts on the later", atEnd (300.5), twoBars,
          { { 0, 301, atEnd (300.5), atEnd (300.5), passEnd, false }, { 301, 140, 0.0, passStart, passEnd, true } } },
        { "the loop's end at the block's first sample", 32.0 - 1.0e-12, twoBars,
          { { 0, 441, 0.0, passStart, passEnd, true } } },
        { "a position on the loop's end is the loop's start", 32.0, twoBars, { { 0, 441, 0.0, passStart, passEnd, true } } },
        { "the loop's end on the block's end: the next block wraps", atEnd (441.0), twoBars,
          { { 0, 441, atEnd (441.0), atEnd (441.0), passEnd, false } } },
        { "the loop's end in the block's last sample: nothing from the end on plays", atEnd (440.5), twoBars,
          { { 0, 441, atEnd (440.5), atEnd (440.5), passEnd, false } } },
        { "beyond the loop's end the host plays on", 33.0, twoBars, { { 0, 441, 33.0, 33.0, endless, false } } },
        { "a loop shorter than the block wraps more than once", 0.0, PlaybackTimeline::Loop { 0.0, 0.03 },
          { { 0, 180, 0.0, 0.0, 0.03 - lastSample, false }, { 180, 180, 0.0, passStart, 0.03 - lastSample, true }, { 360, 81, 0.0, passStart, 0.03 - lastSample, true } } },
        { "more passes than spans: the passes in between play nothing", 0.0, PlaybackTimeline::Loop { 0.0, 0.005 },
          { { 0, 30, 0.0, 0.0, 0.005 - lastSample, false }, { 30, 30, 0.0, passStart, 0.005 - lastSample, true }, { 60, 30, 0.0, passStart, 0.005 - lastSample, true },
            { 90, 30, 0.0, passStart, 0.005 - lastSample, true }, { 120, 30, 0.0, passStart, 0.005 - lastSample, true }, { 150, 30, 0.0, passStart, 0.005 - lastSample, true },
            { 180, 240, 0.0, passStart, 0.005 - lastSample, true }, { 420, 21, 0.0, passStart, 0.005 - lastSample, true } } },
        { "no loop", 31.95, std::nullopt, { { 0, 441, 31.95, 31.95, endless, false } } },
        // Loop points no host means: no loop.
        { "a loop without length", 31.95, PlaybackTimeline::Loop { 32.0, 32.0 }, { { 0, 441, 31.95, 31.95, endless, false } } },
        { "a loop shorter than a sample", 31.95, PlaybackTimeline::Loop { 31.99, 31.99 + 0.9 / 6000.0 },
          { { 0, 441, 31.95, 31.95, endless, false } } },
        { "a loop of 1e-12 quarter notes", 7.96, PlaybackTimeline::Loop { 8.0 - 4.0e-12, 8.0 },
          { { 0, 441, 7.96, 7.96, endless, false } } },
        { "a loop that ends before it starts", 31.95, PlaybackTimeline::Loop { 32.0, 0.0 },
          { { 0, 441, 31.95, 31.95, endless, false } } },
        { "a loop end that is not a number", 31.95, PlaybackTimeline::Loop { 0.0, nan }, { { 0, 441, 31.95, 31.95, endless, false } } },
        { "a loop start that is not a number", 31.95, PlaybackTimeline::Loop { nan, 32.0 }, { { 0, 441, 31.95, 31.95, endless, false } } },
        { "a loop end beyond any song", 31.95, PlaybackTimeline::Loop { 0.0, 1.0e300 }, { { 0, 441, 31.95, 31.95, endless, false } } },
        { "a loop start before any song", 31.95, PlaybackTimeline::Loop { -1.0e300, 32.0 }, { { 0, 441, 31.95, 31.95, endless, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlaybackTimeline timeline;
        const auto block = timeline.advance ({ 120.0, 48000.0, c.position, 0, c.loop }, 441);
        EXPECT_FALSE (block.relocated);
        ASSERT_EQ (block.playback.numSpans, (int) c.spans.size());
        for (size_t i = 0; i < c.spans.size(); ++i)
        {
            const auto& span = block.playback.spans[i];
            const auto& expected = c.spans[i];
            EXPECT_EQ (span.firstSample, expected.firstSample) << "span " << i;
            EXPECT_EQ (span.numSamples, expected.numSamples) << "span " << i;
            EXPECT_DOUBLE_EQ (span.position, expected.position) << "span " << i;
            EXPECT_DOUBLE_EQ (span.playFrom, expected.playFrom) << "span " << i;
            EXPECT_DOUBLE_EQ (span.playUntil, expected.playUntil) << "span " << i;
            EXPECT_EQ (span.endsSoundingNotes, expected.endsSoundingNotes) << "span " << i;
        }
    }

    // After a wrap the host reports a position in the new pass, its sample
    // position jumped back with it. Where the last pass's reports agreed (here
    // the one report, on the course), the host reports exactly: the next
    // block continues the pass where the host is, 6 samples on, so a host
    // that restarts its loop a fraction of a sample from where the course
    // does, or whose passes last a fraction of a sample less or more than the
    // course's (one that keeps its loop in whole samples), never drifts from it.
    {
        PlaybackTimeline timeline;
        timeline.advance ({ 120.0, 48000.0, 31.95, 191700, twoBars }, 441);
        const auto next = timeline.advance ({ 120.0, 48000.0, 141.0 / 6000.0 + 0.001, 141, twoBars }, 441);
        EXPECT_FALSE (next.relocated);
        EXPECT_DOUBLE_EQ (next.playback.spans[0].position, 141.0 / 6000.0 + 0.001);
        EXPECT_DOUBLE_EQ (next.playback.spans[0].playFrom, 141.0 / 6000.0);
        EXPECT_DOUBLE_EQ (next.playback.spans[0].playUntil, passEnd);
        EXPECT_EQ (next.playback.numSpans, 1);
    }
    // An exact host that moved before the wrap (its second report 3 samples
    // ahead of the first's line) is followed where it reports after it, and
    // the block plays on from where the one before stopped: nothing twice.
    for (const double ahead : { 4.0, 6.0 })
    {
        PlaybackTimeline timeline;
        timeline.advance ({ 120.0, 48000.0, 31.9, 191400, twoBars }, 441);
        const auto before = timeline.advance ({ 120.0, 48000.0, 31.9 + 441.0 / 6000.0 + 0.0005, 191841, twoBars }, 441);
        const double afterTheWrap = 31.9 + 882.0 / 6000.0 - 32.0;
        const auto next = timeline.advance ({ 120.0, 48000.0, afterTheWrap + ahead / 6000.0, 282, twoBars }, 441);
        EXPECT_FALSE (next.relocated);
        EXPECT_NEAR (next.playback.spans[0].position, afterTheWrap + ahead / 6000.0, 1.0e-9) << ahead;
        const auto& wrapped = before.playback.spans[(size_t) before.playback.numSpans - 1];
        EXPECT_NEAR (next.playback.spans[0].playFrom, wrapped.position + wrapped.numSamples / 6000.0, 1.0e-9);
        EXPECT_EQ (next.playback.numSpans, 1);
    }
}

TEST (PlaybackTimeline, AtTheLoopsSeamThePassContinuesWhicheverWrapsFirst)
{
    // 120 BPM at 48000 Hz and a two-bar loop of 192000 samples, from 2000
    // samples before its end. The host's first report is off by `error`
    // samples, as a jittering host's can be: the course keeps that offset and
    // wraps that many samples before the host (after it, when negative),
    // whether the host cuts its blocks at the loop's end or not. The tolerance is 480
    // samples. The host's sample position jumps back a loop's
    // length with the loop, runs on, is not given, or jumps back to a sample
    // of the host's tempo map that lies elsewhere (as when the tempo changed
    // within the loop: its length in samples is not that of the tempo now).
    const PlaybackTimeline::Loop twoBars { 0.0, 32.0 };
    enum class Clock { jumpsBack, runsOn, none, jumpsBackElsewhere };

    for (const int error : { -300, -100, -1, 0, 1, 100, 300 })
        for (const int blockSize : { 20, 441 })
            for (const bool cut : { false, true })
                for (const auto clock : { Clock::jumpsBack, Clock::runsOn, Clock::none, Clock::jumpsBackElsewhere })
                {
                    SCOPED_TRACE ("error " + std::to_string (error) + ", blocks of " + std::to_string (blockSize)
                                  + (cut ? ", cut at the loop's end" : "") + ", clock " + std::to_string ((int) clock));
                    PlaybackTimeline timeline;
                    std::vector<juce::int64> wraps;
                    for (juce::int64 at = 0; at < 4000;)
                    {
                        const bool wrappedBack = at >= 2000;
                        const auto songSample = wrappedBack ? at - 2000 : 190000 + at;
                        PlaybackTimeline::HostPosition host { 120.0, 48000.0, (double) songSample / 6000.0 };
                        if (at == 0)
                            *host.positionInSixteenths += error / 6000.0;
                        if (clock != Clock::none)
                            host.timeInSamples = clock == Clock::runsOn || ! wrappedBack ? 190000 + at
                                               : clock == Clock::jumpsBack                 ? songSample
                                                                                           : 40000 + songSample;
                        host.loop = twoBars;

                        const auto length = cut && at < 2000 ? (int) std::min<juce::int64> (blockSize, 2000 - at) : blockSize;
                        const auto block = timeline.advance (host, length);
                        EXPECT_FALSE (block.relocated) << "at " << at;
                        for (int i = 0; i < block.playback.numSpans; ++i)
                            if (block.playback.spans[(size_t) i].endsSoundingNotes)
                                wraps.push_back (at + block.playback.spans[(size_t) i].firstSample);
                        at += length;
                    }
                    // Whether the host cut its block there or not (a block's
                    // length tells nothing of where the host is), the pass
                    // wraps once, between where the first report put the
                    // loop's end and where the host's reports since do.
                    ASSERT_EQ (wraps.size(), 1u);
                    EXPECT_GE (wraps[0], std::min (2000 - error, 2000));
                    EXPECT_LE (wraps[0], std::max (2000 - error, 2000));
                }

    // Away from the seam, or beyond the tolerance, a report a loop's length
    // from the course is a relocation.
    struct Case
    {
        const char* what;
        double first, report; // the first block of 441 samples from first
    };
    const Case relocations[] = {
        { "the host wrapped 621 samples before the course", 32.0 - 541.0 / 6000.0, 521.0 / 6000.0 },
        { "the course wrapped 621 samples before the host", 32.0 - 341.0 / 6000.0, 32.0 - 521.0 / 6000.0 },
        { "a loop's length behind in the loop's middle", 15.0, 15.0 + 441.0 / 6000.0 - 32.0 },
        { "a loop's length ahead in the loop's middle", 15.0, 15.0 + 441.0 / 6000.0 + 32.0 },
    };
    for (const auto& c : relocations)
    {
        SCOPED_TRACE (c.what);
        PlaybackTimeline timeline;
        timeline.advance ({ 120.0, 48000.0, c.first, std::nullopt, twoBars }, 441);
        const auto next = timeline.advance ({ 120.0, 48000.0, c.report, std::nullopt, twoBars }, 441);
        EXPECT_TRUE (next.relocated);
        EXPECT_DOUBLE_EQ (next.playback.spans[0].position, c.report);
    }
}

//==============================================================================
class PlaybackUnderRealHosts : public ::testing::Test
{
protected:
    StdoutCapture quiet; // the engine traces every operation
    ProcessorHarness harness;
};

TEST_F (PlaybackUnderRealHosts, EveryStepPlaysOnceWhateverTheBlockSizeRoundingAndRate)
{
    // From the song's start every note lands on its sample. From a start off
    // the rounding grid playback starts at the rounded position, so notes lie
    // within half a rounding step of theirs.
    const juce::int64 offGridStart = 12345;

    for (const double rate : { 44100.0, 48000.0 })
        for (const int blockSize : { 64, 256, 441, 512, 4096 })
            for (const int rounding : { 0, 1920, 960 })
                for (const bool givesSamplePosition : { true, false })
                    for (const juce::int64 startSample : { juce::int64 { 0 }, offGridStart })
                    {
                        SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize)
                                      + ", rounding 1/" + juce::String (rounding) + (givesSamplePosition ? "" : ", no sample position")
                                      + ", from sample " + juce::String (startSample));
                        RoundingHost host (*harness.processor, { rate, blockSize, rounding, givesSamplePosition });
                        const double sixteenth = host.samplesPerSixteenth();
                        host.locate ((double) startSample / host.samplesPerQuarter());
                        host.play (std::llround (64 * sixteenth)); // four bars
                        host.stop();

                        const auto notes = pairNotes (host.events); // well formed, nothing left hanging
                        ASSERT_EQ (notes.size(), 64u);

                        const double halfRoundingStep = rounding > 0 ? host.samplesPerQuarter() / rounding / 2.0 : 0.0;
                        const auto allowed = startSample == 0 ? 0 : (juce::int64) std::ceil (halfRoundingStep);
                        const auto firstStep = (int) std::ceil ((double) startSample / sixteenth);
                        for (int i = 0; i < 64; ++i)
                        {
                            const auto expected = sampleOf ((firstStep + i) * sixteenth - (double) startSample);
                            EXPECT_NEAR (notes[(size_t) i].noteOn, expected, allowed) << "note " << i;
                        }
                    }
}

TEST_F (PlaybackUnderRealHosts, LoopPointsThatNoHostMeansPlayAsNoLoop)
{
    // Reported while the host plays on through them: every block returns, and
    // every step of four bars plays once, on its sample.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::pair<const char*, juce::AudioPlayHead::LoopPoints> loops[] = {
        { "a loop of 1e-12 quarter notes", { 1.999999999999, 2.0 } },
        { "an end at 1e300", { 0.0, 1.0e300 } },
        { "an end beyond what a double holds in sixteenths", { 0.0, 1.0e308 } },
        { "a start after the end", { 2.0, 1.0 } },
        { "an end that is not a number", { 0.0, nan } },
        { "a start that is not a number", { nan, 2.0 } },
        { "an infinite end", { 0.0, infinity } },
    };

    for (const auto& [what, loop] : loops)
    {
        SCOPED_TRACE (what);
        RoundingHost host (*harness.processor, { 48000.0, 512, 0, true, 120.0, loop });
        host.play (64 * 6000);
        host.stop();

        const auto notes = pairNotes (host.events);
        ASSERT_EQ (notes.size(), 64u);
        for (size_t i = 0; i < notes.size(); ++i)
            EXPECT_EQ (notes[i].noteOn, (juce::int64) i * 6000) << "note " << i;
    }
}

TEST_F (PlaybackUnderRealHosts, ALoopPlaysEachPassFromItsFirstStep)
{
    // A two-bar loop played three times by a host that rounds to 1/1920 of a
    // beat and cuts its block at the loop's end, as the jump back needs.
    RoundingHost host (*harness.processor, { 48000.0, 256, 1920 });
    const juce::int64 twoBars = 32 * 6000;
    for (int pass = 0; pass < 3; ++pass)
    {
        host.play (twoBars);
        host.locate (0.0);
    }
    host.stop();

    const auto notes = pairNotes (host.events);
    ASSERT_EQ (notes.size(), 96u);
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ (notes[i].noteOn, (juce::int64) (i / 32) * twoBars + (juce::int64) (i % 32) * 6000) << "note " << i;
}

TEST_F (PlaybackUnderRealHosts, ALocateEndsWhatSoundsAndPlaysFromTheNewPosition)
{
    // Bar 3's step 35 starts at 210000 and still sounds when the host, rounding
    // to 1/1920 of a beat, jumps back into bar 1 at 211200.
    struct Case
    {
        const char* what;
        double ppq;
        double firstNoteOn; // in the block that starts at the new position
        double allowed;     // off the rounding grid, half its step: the reports tell no more
    };
    const Case cases[] = {
        { "to bar 1", 0.0, 0.0, 0.0 },
        { "to the middle of step 1", 0.375, 3000.0, 0.0 },
        { "off the rounding grid", 0.9003, 2387.5, 24000.0 / 1920.0 / 2.0 + 0.5 }, // reported as 1729/1920
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RoundingHost host (*harness.processor, { 48000.0, 4096, 1920 });
        const juce::int64 jump = 211200; // a block boundary within step 35
        host.play (jump);
        const auto before = host.events.size();
        host.locate (c.ppq);
        host.play (6 * 6000);
        host.stop();

        const std::vector<NoteEvent> after (host.events.begin() + (long) before, host.events.end());
        ASSERT_GE (after.size(), 2u);
        EXPECT_FALSE (after[0].isNoteOn); // step 35 ends at once
        EXPECT_EQ (after[0].sample, jump);

        const auto notes = pairNotes (host.events);
        ASSERT_EQ (notes.size(), 36u + 6u);
        EXPECT_EQ (notes[35].noteOff, jump);
        for (size_t i = 36; i < notes.size(); ++i)
            EXPECT_NEAR ((double) notes[i].noteOn, (double) jump + c.firstNoteOn + (double) (i - 36) * 6000.0, c.allowed) << "note " << i;
    }
}

TEST_F (PlaybackUnderRealHosts, TempoChangesFollowTheHost)
{
    // One bar and a bit at 120 BPM, then 90 BPM from a block boundary in the middle of step 17.
    RoundingHost host (*harness.processor, { 48000.0, 512, 1920 });
    const juce::int64 change = 200 * 512;
    host.play (change);
    host.setTempo (90.0);
    host.play (16 * 8000);
    host.stop();

    const auto notes = pairNotes (host.events);
    const double changeSixteenth = (double) change / 6000.0;
    std::vector<juce::int64> expected;
    for (int step = 0; step < 18; ++step)
        expected.push_back (step * 6000);
    for (int step = 18; (double) step < changeSixteenth + 16.0; ++step)
        expected.push_back (change + sampleOf ((step - changeSixteenth) * 8000.0));
    EXPECT_EQ (noteOnsOf (notes), expected);
}
