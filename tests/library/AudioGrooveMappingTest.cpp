#include "library/AudioGrooveMapping.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

using swingloom::test::StdoutCapture;
using Onset = TransientDetector::Onset;

namespace
{
    // 120 BPM at 48000 Hz: 6000 samples per sixteenth note.
    const auto grid120 = AudioGrooveGrid::forTempo (120.0, 48000.0);

    Onset onsetAt (double steps, float confidence = 0.9f, float velocity = 0.8f)
    {
        return { (juce::int64) std::llround (steps * 6000.0), velocity, confidence };
    }

    /** Onsets as a detector found them in a recorded loop: sample, velocity. */
    std::vector<Onset> foundOnsets (std::initializer_list<std::pair<juce::int64, float>> found)
    {
        std::vector<Onset> onsets;
        for (const auto& [sample, velocity] : found)
            onsets.push_back ({ sample, velocity, 1.0f });
        return onsets;
    }

    struct MappingRun
    {
        AudioGrooveMapping mapping;
        juce::String trace;
    };

    MappingRun mapWithTrace (const std::vector<Onset>& onsets, const AudioGrooveGrid& grid = grid120,
                             juce::int64 fileSamples = 0)
    {
        StdoutCapture capture;
        auto mapping = AudioGrooveMapping::fromOnsets (onsets, grid, fileSamples);
        return { mapping, capture.finish() };
    }

    /** Expected timing and velocity of every mapped step; all others silent. */
    using ExpectedSteps = std::map<int, std::pair<float, float>>;

    void expectSteps (const AudioGrooveMapping& mapping, const ExpectedSteps& expected)
    {
        for (int step = 0; step < AudioGrooveMapping::numSteps; ++step)
        {
            SCOPED_TRACE ("step " + juce::String (step));
            const auto found = expected.find (step);
            const bool shouldBeMapped = found != expected.end();
            EXPECT_EQ (mapping.mapped[(size_t) step], shouldBeMapped);
            EXPECT_NEAR (mapping.timings[(size_t) step], shouldBeMapped ? found->second.first : 0.0f, 1.0e-4f);
            EXPECT_FLOAT_EQ (mapping.velocities[(size_t) step], shouldBeMapped ? found->second.second : 0.0f);
        }
    }
}

TEST (AudioGrooveGrid, FollowsTheTempoAtTheFilesRateAndFallsBackTo120Bpm)
{
    struct Case { double bpm, rate, expectedBpm; juce::int64 fourBars; double step; };
    const Case cases[] = {
        { 120.0, 48000.0, 120.0, 384000, 6000.0 },
        { 120.0, 44100.0, 120.0, 352800, 5512.5 },
        { 90.0, 96000.0, 90.0, 1024000, 16000.0 },
        { 0.0, 48000.0, 120.0, 384000, 6000.0 },
        { -98.0, 48000.0, 120.0, 384000, 6000.0 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0, 120.0, 384000, 6000.0 },
        { std::numeric_limits<double>::infinity(), 48000.0, 120.0, 384000, 6000.0 },
        { 1.0e-300, 48000.0, 120.0, 384000, 6000.0 },
        { 1.0, 48000.0, 120.0, 384000, 6000.0 }, // four bars of 16 minutes: no tempo of a loop
        { 29.9, 48000.0, 120.0, 384000, 6000.0 },
        { 30.0, 48000.0, 30.0, 1536000, 24000.0 },
        { 300.0, 48000.0, 300.0, 153600, 2400.0 },
        { 300.1, 48000.0, 120.0, 384000, 6000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bpm) + " BPM at " + juce::String (c.rate));
        EXPECT_EQ (AudioGrooveGrid::isUsableTempo (c.bpm), c.bpm == c.expectedBpm);
        const auto grid = AudioGrooveGrid::forTempo (c.bpm, c.rate);
        EXPECT_EQ (grid.bpm, c.expectedBpm);
        EXPECT_EQ (grid.fourBarSamples, c.fourBars);
        EXPECT_DOUBLE_EQ (grid.defaultStep, c.step);
    }

    EXPECT_FALSE (AudioGrooveGrid::isUsableSampleRate (0.0));
    EXPECT_FALSE (AudioGrooveGrid::isUsableSampleRate (-44100.0));
    EXPECT_FALSE (AudioGrooveGrid::isUsableSampleRate (std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE (AudioGrooveGrid::isUsableSampleRate (1.0e300));
    EXPECT_FALSE (AudioGrooveGrid::isUsableSampleRate (1.0e9));
    EXPECT_FALSE (AudioGrooveGrid::isUsableSampleRate (768001.0));
    EXPECT_TRUE (AudioGrooveGrid::isUsableSampleRate (8000.0));
    EXPECT_TRUE (AudioGrooveGrid::isUsableSampleRate (384000.0));
    EXPECT_TRUE (AudioGrooveGrid::isUsableSampleRate (768000.0));
}

// What is read: two seconds of lead-in and four bars at the slowest tempo the
// grid may follow (12 % slower than the tempo, never below 30 BPM), and one
// frame of the detector more; in seconds, so the same at every rate. Files at
// high rates are analysed at 44.1 to 88.2 kHz.
TEST (AudioGrooveGrid, ReadsALeadInAndFourBarsAtTheSlowestTempoItMayFollow)
{
    struct Case { double bpm, rate; double slowestBpm; int stride; };
    const Case cases[] = {
        { 120.0, 48000.0, 120.0 / 1.12, 1 },
        { 120.0, 44100.0, 120.0 / 1.12, 1 },
        { 120.0, 88200.0, 120.0 / 1.12, 2 },
        { 120.0, 96000.0, 120.0 / 1.12, 2 },
        { 80.0, 192000.0, 80.0 / 1.12, 4 },
        { 120.0, 384000.0, 120.0 / 1.12, 8 },
        { 60.0, 48000.0, 60.0 / 1.12, 1 },
        { 33.0, 48000.0, 30.0, 1 },
        { 30.0, 48000.0, 30.0, 1 },
        { 1.0, 48000.0, 120.0 / 1.12, 1 }, // no tempo: 120 BPM
        { 300.0, 8000.0, 300.0 / 1.12, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bpm) + " BPM at " + juce::String (c.rate));
        const auto grid = AudioGrooveGrid::forTempo (c.bpm, c.rate);
        EXPECT_NEAR (grid.slowestFollowedBpm(), c.slowestBpm, 1.0e-9);
        EXPECT_EQ (grid.analysisStride(), c.stride);
        const double seconds = 2.0 + 16.0 * 60.0 / grid.slowestFollowedBpm();
        EXPECT_EQ (grid.analysedSamples(), (juce::int64) std::ceil (seconds * c.rate) + 2048 * c.stride);
        EXPECT_LE (seconds, AudioGrooveGrid::maxAnalysedSeconds);
    }
}

// With two onsets, too few to fit a grid to (they fit every tempo alike), the
// grid is the tempo's, from the first strong one (confidence above 0.4 and
// velocity above 0.3), or the first onset where none is strong. Weak onsets
// beside them make hits enough for a fit, whose lines pass through the strong ones.
TEST (AudioGrooveMapping, LaysTheTempoGridFromTheFirstStrongOnsetWhenTooFewToFit)
{
    struct Case
    {
        const char* name;
        std::vector<Onset> onsets;
        AudioGrooveGrid grid;
        juce::int64 start;
        double step;
        const char* traceLine;
    };

    const auto weak = [] (juce::int64 sample, float confidence, float velocity) { return Onset { sample, velocity, confidence }; };
    const auto strong = [] (juce::int64 sample) { return Onset { sample, 0.9f, 0.9f }; };
    const auto grid300 = AudioGrooveGrid::forTempo (300.0, 48000.0); // 2400 samples per step

    const Case cases[] = {
        { "a beat apart", { strong (1000), strong (25000) }, grid120, 1000, 6000.0, "Grid laid from the first strong onset (sample 1000)\n" },
        { "a beat apart but far off the tempo", { strong (0), strong (20000) }, grid120, 0, 6000.0,
          "Grid laid from the first strong onset (sample 0)\n" },
        { "weak onsets do not move the grid", { weak (500, 0.4f, 0.9f), weak (700, 0.9f, 0.3f), strong (1000), strong (25000) },
          grid120, 1000, 6000.0, "Tempi weighed: 120.0 BPM" },
        { "a weak onset before one strong", { weak (700, 0.2f, 0.9f), strong (1000) }, grid120, 1000, 6000.0,
          "Grid laid from the first strong onset (sample 1000)\n" },
        { "no strong onset", { weak (700, 0.2f, 0.9f), weak (900, 0.2f, 0.9f) }, grid120, 700, 6000.0,
          "Grid laid from the first onset (sample 700)\n" },
        { "two strong onsets at one position", { strong (3000), strong (3000) }, grid300, 3000, 2400.0,
          "Grid laid from the first strong onset (sample 3000)\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = mapWithTrace (c.onsets, c.grid);
        EXPECT_EQ (run.mapping.gridStart, c.start);
        EXPECT_DOUBLE_EQ (run.mapping.gridStep, c.step);
        EXPECT_TRUE (run.trace.contains (c.traceLine)) << run.trace;
        EXPECT_TRUE (run.trace.contains ("Tempo grid locked: start=" + juce::String (c.start)
                                         + ", step_size=" + juce::String (c.step, 1) + " samples\n"));
    }
}

// A whole loop of onsets places the grid: its lines through its strong hits
// on the beats, its step 0 on the loop's downbeat near the file's start (the
// file's first sample, when the file is its bars), its step fitted to the
// onsets on beats 1 and 3 while that agrees with the tempo.
TEST (AudioGrooveMapping, LocksTheGridToTheWholeLoopNotToItsFirstOnsets)
{
    /** Four bars at 6000 samples per step from the start sample, with the
        steps' positions scaled by the stretch: a kick on beats 1 and 3, a snare
        on 2 and 4 pushed by the snare offset, quiet hats on the other eighths. */
    const auto loop = [] (double start, double stretch = 1.0, double snareOffset = 0.0, bool firstHit = true) {
        std::vector<Onset> onsets;
        for (int step = firstHit ? 0 : 2; step < 64; step += 2)
        {
            const bool snare = step % 8 == 4;
            const float velocity = step % 4 == 0 ? 0.9f : 0.25f; // hats too quiet to be strong
            const double position = start + (step + (snare ? snareOffset : 0.0)) * 6000.0 * stretch;
            onsets.push_back ({ (juce::int64) std::llround (position), velocity, 1.0f });
        }
        return onsets;
    };
    /** Four bars of a soft hat on every eighth, a loud kick on the "and" of 1
        and 3 and the snare on 2 and 4, from the start sample. */
    const auto kickOnTheAnd = [] (double start) {
        std::vector<Onset> onsets;
        for (int step = 0; step < 64; step += 2)
        {
            const bool kick = step % 8 == 2, snare = step % 8 == 4;
            onsets.push_back ({ (juce::int64) (start + step * 6000.0), kick ? 1.0f : snare ? 0.9f : 0.2f, 1.0f });
        }
        return onsets;
    };
    const auto withStray = [] (std::vector<Onset> onsets, juce::int64 sample, float velocity = 0.8f) {
        onsets.insert (onsets.begin(), Onset { sample, velocity, 1.0f });
        return onsets;
    };

    // Two bars of funk recorded at 180 BPM and 44.1 kHz after a pickup of
    // three snare strokes, each hit heard but two ghost strokes (and a
    // kick's double attack), in a file that ends with the loop: the bar from
    // the pickup's beat holds the pickup and three beats of the loop, and
    // nearly as much of it comes again as of the loop's own first bar.
    const auto grid180At44k = AudioGrooveGrid::forTempo (180.0, 44100.0);
    const auto funkAfterAPickup = foundOnsets ({ { 66150, 0.659f }, { 69897, 0.909f }, { 73526, 0.747f }, { 77177, 1.0f },
        { 78815, 1.0f }, { 84526, 0.366f }, { 88245, 1.0f }, { 91876, 1.0f }, { 99226, 0.305f }, { 103345, 0.186f },
        { 106576, 0.548f }, { 110691, 0.187f }, { 113926, 1.0f }, { 121276, 1.0f }, { 128625, 0.961f }, { 135977, 1.0f },
        { 143103, 0.466f }, { 147020, 1.0f }, { 150676, 1.0f }, { 158027, 0.326f }, { 162145, 0.201f }, { 165376, 0.551f },
        { 169488, 0.194f }, { 172727, 1.0f }, { 180076, 1.0f }, { 187425, 0.964f } });

    struct Case
    {
        const char* name;
        std::vector<Onset> onsets;
        juce::int64 start;
        double step;
        const char* traceLine;
        juce::int64 fileSamples = 0; ///< 0: the file's length is not known
        const AudioGrooveGrid* grid = &grid120;
    };

    const Case cases[] = {
        { "a loop on the grid", loop (900.0), 900, 6000.0, "Grid fitted to 8 strong onsets on beats 1 and 3\n" },
        { "a click at the file's start before a short lead-in", withStray (loop (2400.0), 0), 2400, 6000.0,
          "Tempo grid locked: start=2400," },
        { "a stray onset between the first hits", withStray (loop (0.0), 2000), 0, 6000.0,
          "Grid fitted to 8 strong onsets on beats 1 and 3\n" },
        // A file of four bars whose first beat holds no hit but its "and"
        // starts where it does: beat 1 is a rest. Of unknown length, the same
        // hits still fill four bars from beat 1, and the "and" sounds again
        // in every bar: the loop's own.
        { "half a beat of silence, then the \"and\" of beat 1, in a file of four bars", loop (0.0, 1.0, 0.0, false), 0,
          6000.0, "The file is cut on its bars: 4 bars from its first sample\n", 384000 },
        { "the same in a file of unknown length", loop (0.0, 1.0, 0.0, false), 0, 6000.0, "Tempo grid locked: start=0," },
        { "a second of silence before the first downbeat", loop (48000.0), 48000, 6000.0,
          "Grid fitted to 8 strong onsets on beats 1 and 3\n" },
        { "a quiet pickup after silence", withStray (withStray (loop (48000.0), 42000, 0.25f), 36000, 0.25f),
          48000, 6000.0, "Grid fitted to 8 strong onsets on beats 1 and 3\n" },
        { "a loud pickup off the beat", withStray (loop (48000.0), 42000), 48000, 6000.0,
          "Grid start moved 1 steps to the first downbeat\n" },
        { "a loop 5 % slower than the tempo", loop (0.0, 1.05), 0, 6300.0,
          "Loop tempo 114.3 BPM is -4.8% off 120.0 BPM: the grid follows the loop's own tempo\n" },
        { "a loop 5 % faster than the tempo, after a lead-in", loop (30000.0, 1.0 / 1.05), 30000, 6000.0 / 1.05,
          "Loop tempo 126.0 BPM is 5.0% off 120.0 BPM: the grid follows the loop's own tempo\n" },
        { "a laid-back snare", loop (0.0, 1.0, 0.12), 0, 6000.0, "Tempo grid locked: start=0," },
        { "a loop a little faster than the tempo", loop (0.0, 0.99), 0, 5940.0,
          "Grid fitted to 8 strong onsets on beats 1 and 3\n" },
        // A bar of four sticks before the loop, in a file of five bars: its
        // hits do not repeat, and the loop starts a bar on.
        { "a count-in bar in a file of whole bars",
          withStray (withStray (withStray (withStray (loop (96000.0), 72000, 0.5f), 48000, 0.5f), 24000, 0.5f), 0, 0.5f),
          96000, 6000.0, "The file is cut on its bars: 4 bars from its first downbeat\n", 96000 + 384000 },
        { "a pickup of three sixteenths before two bars that end the file", funkAfterAPickup, 77177, 3674.975,
          "The file is cut on its bars: 2 bars from its first downbeat\n", 194775, &grid180At44k },
        // A file cut on its bars whose hits are all played 25 ms late: its
        // bar lines are the loop's, and the groove keeps the offset.
        { "a loop played 25 ms behind the bars of its file", loop (1200.0), 0, 6000.0,
          "The file is cut on its bars: 4 bars from its first sample\n", 384000 },
        // Takes not cut on their bars: four sticks before the loop and 0.3 s
        // of tail after it; a pickup a sixteenth before the loop and a tail
        // that ends the file whole bars from the first bar's third beat.
        { "a count-in bar before a take with a tail",
          withStray (withStray (withStray (withStray (loop (96000.0), 72000, 0.5f), 48000, 0.5f), 24000, 0.5f), 0, 0.5f),
          96000, 6000.0, "Grid start moved 16 steps to the first downbeat\n", 96000 + 384000 + 14400 },
        { "a pickup before a take whose tail is two beats long", withStray (loop (30000.0), 24000, 0.6f), 30000, 6000.0,
          "Tempo grid locked: start=30000,", 30000 + 384000 + 48000 },
        { "a loud kick on the \"and\" after a soft hat that starts the file", kickOnTheAnd (0.0), 0, 6000.0,
          "Tempo grid locked: start=0," },
        { "the same after a second of silence", kickOnTheAnd (48000.0), 48000, 6000.0,
          "Tempo grid locked: start=48000," },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = mapWithTrace (c.onsets, *c.grid, c.fileSamples);
        EXPECT_EQ (run.mapping.gridStart, c.start);
        EXPECT_NEAR (run.mapping.gridStep, c.step, 0.01);
        EXPECT_TRUE (run.trace.contains (c.traceLine)) << run.trace;
    }
}

// Every case starts from two strong anchors on steps 0 and 4, which lock the
// grid at sample 0 with 6000 samples per step (a few hits fit every tempo
// near the host's alike: the host's stays) and take those two steps. A lone
// step keeps its timing, however far off the grid; a hit within the tolerance
// of a mapped one (at 120 BPM a fifth of a step and 20 ms, 45 ms) flams with it.
TEST (AudioGrooveMapping, AssignsOnsetsPassByPassWithinEachPassesWindowAndConfidence)
{
    struct Case
    {
        const char* name;
        std::vector<Onset> extra;
        ExpectedSteps steps; // besides the anchors
        std::array<int, 4> passCounts;
        int unused;
    };

    const Case cases[] = {
        { "a hit nearer a free step lands there, not on the downbeat within pass 1's window",
          { onsetAt (8.75) }, { { 9, { -0.25f, 0.8f } } }, { 1, 1, 0, 1 }, 0 },
        { "the third triplet of a beat lands on the sixteenth after the \"and\", where it was played",
          { onsetAt (2.0 + 2.0 / 3.0) }, { { 3, { -1.0f / 3.0f, 0.8f } } }, { 1, 1, 0, 1 }, 0 },
        { "a hit a quarter step after a free step is not pulled onto the backbeat",
          { onsetAt (11.25) }, { { 11, { 0.25f, 0.8f } } }, { 1, 1, 0, 1 }, 0 },
        { "a hit whose nearest step holds a surer hit goes to the next nearest, held to half a step",
          { onsetAt (9.0), onsetAt (8.6, 0.9f, 0.3f) }, { { 8, { 0.5f, 0.3f } }, { 9, { 0.0f, 0.8f } } }, { 1, 1, 0, 2 }, 0 },
        { "a hit and the step's hit on either side of its line, farther apart than the tolerance but each within it of the line, are one stroke",
          { onsetAt (9.2), onsetAt (8.68) }, { { 9, { 0.2f, 0.8f } } }, { 1, 1, 0, 1 }, 1 },
        { "and one louder makes the step as loud",
          { onsetAt (9.2), onsetAt (8.68, 0.9f, 0.85f) }, { { 9, { 0.2f, 0.85f } } }, { 1, 1, 0, 1 }, 1 },
        { "one beyond the tolerance of the line is a sixteenth of its own",
          { onsetAt (9.2), onsetAt (8.6) }, { { 8, { 0.5f, 0.8f } }, { 9, { 0.2f, 0.8f } } }, { 1, 1, 0, 2 }, 0 },
        { "a hit within the tolerance of a surer hit flams with it",
          { onsetAt (9.0), onsetAt (8.7, 0.9f, 0.3f) }, { { 9, { 0.0f, 0.8f } } }, { 1, 1, 0, 1 }, 1 },
        { "too little confidence for pass 1 waits for pass 4",
          { onsetAt (8.0, 0.18f) }, { { 8, { 0.0f, 0.8f } } }, { 1, 1, 0, 1 }, 0 },
        { "below every pass's confidence the onset is never used",
          { onsetAt (8.0, 0.04f) }, {}, { 1, 1, 0, 0 }, 1 },
        { "an onset too unsure to win does not block a surer one",
          { onsetAt (8.0, 0.18f), onsetAt (8.3, 0.5f) }, { { 8, { 0.3f, 0.8f } } }, { 2, 1, 0, 0 }, 1 },
        { "halfway between two steps the stronger position claims it first",
          { onsetAt (8.5) }, { { 8, { 0.5f, 0.8f } } }, { 2, 1, 0, 0 }, 0 },
        { "the higher score wins",
          { onsetAt (8.1, 0.9f, 0.3f), onsetAt (8.4, 0.9f, 0.9f) }, { { 8, { 0.4f, 0.9f } } }, { 2, 1, 0, 0 }, 1 },
        { "on equal scores the earlier onset in the list wins",
          { onsetAt (8.1), onsetAt (7.9) }, { { 8, { 0.1f, 0.8f } } }, { 2, 1, 0, 0 }, 1 },
        { "an off-beat eighth is taken in pass 3",
          { onsetAt (6.1, 0.12f) }, { { 6, { 0.1f, 0.8f } } }, { 1, 1, 1, 0 }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<Onset> onsets { onsetAt (0.0), onsetAt (4.0) };
        onsets.insert (onsets.end(), c.extra.begin(), c.extra.end());

        auto expected = c.steps;
        expected.emplace (0, std::make_pair (0.0f, 0.8f));
        expected.emplace (4, std::make_pair (0.0f, 0.8f));

        const auto mapping = mapWithTrace (onsets).mapping;
        ASSERT_EQ (mapping.gridStart, 0);
        ASSERT_DOUBLE_EQ (mapping.gridStep, 6000.0);
        expectSteps (mapping, expected);
        EXPECT_EQ (mapping.passCounts, c.passCounts);
        EXPECT_EQ (mapping.mappedSteps, (int) expected.size());
        EXPECT_EQ (mapping.unusedOnsets, c.unused);
    }
}

// A mapped step far from the mean of its two mapped neighbours is pulled 70 %
// of the way to that mean. Beside a silent step it keeps its timing: swung
// eighths, late between silent sixteenths, keep their swing. Anchors as above.
TEST (AudioGrooveMapping, SmoothsTimingOutliersTowardsTheirNeighbours)
{
    struct Case
    {
        const char* name;
        std::vector<Onset> extra;
        ExpectedSteps steps;
        int corrections;
    };

    const Case cases[] = {
        { "between two mapped neighbours",
          { onsetAt (2.05), onsetAt (1.45, 0.08f) },
          { { 1, { 0.1525f, 0.8f } }, { 2, { 0.05f, 0.8f } } }, 1 },
        { "with no mapped neighbour",
          { onsetAt (9.4, 0.08f) }, { { 9, { 0.4f, 0.8f } } }, 0 },
        { "beside one silent neighbour",
          { onsetAt (9.3, 0.08f), onsetAt (9.7) }, { { 9, { 0.3f, 0.8f } }, { 10, { -0.3f, 0.8f } } }, 0 },
        { "swung eighths between silent sixteenths",
          { onsetAt (2.48, 0.12f), onsetAt (6.48, 0.12f) }, { { 2, { 0.48f, 0.8f } }, { 6, { 0.48f, 0.8f } } }, 0 },
        { "the even step sees the odd step already corrected",
          { onsetAt (8.0), onsetAt (9.65), onsetAt (9.28, 0.08f), onsetAt (11.0, 0.08f) },
          { { 8, { 0.0f, 0.8f } }, { 9, { -0.0385f, 0.8f } }, { 10, { -0.118475f, 0.8f } }, { 11, { 0.0f, 0.8f } } }, 2 },
        { "the last step is left alone",
          { onsetAt (62.0), onsetAt (62.55, 0.08f) },
          { { 62, { 0.0f, 0.8f } }, { 63, { -0.45f, 0.8f } } }, 0 },
        { "within 0.3 of the neighbours' mean nothing changes",
          { onsetAt (3.25), onsetAt (2.0) },
          { { 2, { 0.0f, 0.8f } }, { 3, { 0.25f, 0.8f } } }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<Onset> onsets { onsetAt (0.0), onsetAt (4.0) };
        onsets.insert (onsets.end(), c.extra.begin(), c.extra.end());

        auto expected = c.steps;
        expected.emplace (0, std::make_pair (0.0f, 0.8f));
        expected.emplace (4, std::make_pair (0.0f, 0.8f));

        const auto run = mapWithTrace (onsets);
        expectSteps (run.mapping, expected);
        EXPECT_EQ (run.mapping.smoothingCorrections, c.corrections);
        EXPECT_EQ (run.trace.contains ("Corrected " + juce::String (c.corrections)
                                       + " timing outliers through temporal smoothing\n"),
                   c.corrections > 0);
    }
}

// Sixteenths whose every second one is swung keep their swing through the
// smoothing, however heavy (75 % puts it halfway to the next step): the offset
// every bar gives a sixteenth of the beat is the loop's feel, not an outlier.
// A hit off that feel but with its neighbours as played keeps its timing too:
// the groove plays it where it was played.
TEST (AudioGrooveMapping, KeepsTheSwingEveryBarGivesItsSixteenths)
{
    struct Case
    {
        const char* name;
        float swing;      ///< of every odd step, in steps
        int lateStep;     ///< an even step played late too, or -1
        float lateStepTiming;
        int corrections;
    };
    const Case cases[] = {
        { "swung sixteenths, 62 %", 0.24f, -1, 0.0f, 0 },
        { "swung sixteenths, 66 %", 0.32f, -1, 0.0f, 0 },
        { "swung sixteenths, 70 %", 0.4f, -1, 0.0f, 0 },
        { "swung sixteenths, 75 %", 0.5f, -1, 0.0f, 0 },
        { "swung sixteenths, 66 %, one even step late", 0.32f, 22, 0.35f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<Onset> onsets;
        ExpectedSteps expected;
        for (int step = 0; step < 64; ++step)
        {
            const float timing = step % 2 == 1 ? c.swing : step == c.lateStep ? 0.35f : 0.0f;
            const float velocity = step % 2 == 1 ? 0.4f : 0.8f;
            onsets.push_back (onsetAt (step + timing, 0.9f, velocity));
            expected[step] = { step == c.lateStep ? c.lateStepTiming : timing, velocity };
        }

        const auto run = mapWithTrace (onsets);
        ASSERT_EQ (run.mapping.gridStart, 0);
        ASSERT_DOUBLE_EQ (run.mapping.gridStep, 6000.0) << run.trace;
        expectSteps (run.mapping, expected);
        EXPECT_EQ (run.mapping.smoothingCorrections, c.corrections);
        EXPECT_EQ (run.mapping.verdict, AudioGrooveMapping::Verdict::holds) << run.trace;
    }
}

TEST (AudioGrooveMapping, TracesEveryStageAndSummarisesTheCounts)
{
    const auto run = mapWithTrace ({ onsetAt (0.0), onsetAt (4.0), onsetAt (8.0), onsetAt (9.4, 0.08f), onsetAt (10.0),
                                     onsetAt (30.0, 0.01f) });
    const auto& trace = run.trace;

    const char* const linesInOrder[] = {
        "\n=== MULTI-PASS HIERARCHICAL BEAT DETECTION ===\n",
        "\n--- PASS 1: PRIMARY DOWNBEATS (1, 3) ---\n",
        "Tempo grid locked: start=0, step_size=6000.0 samples\n",
        "\n=== EXPECTED GRID POSITIONS (first 16 steps = 1 bar) ===\n",
        "  Step  1: sample=   6000, time=0.125s\n",
        "  Step  0 (beat 1.1): onset @ 0.00ms offset, vel=0.800\n",
        "  Step  8 (beat 3.1): onset @ 0.00ms offset, vel=0.800\n",
        "Pass 1 complete: 2 primary downbeats detected\n",
        "\n--- PASS 2: BACKBEATS (2, 4) ---\n",
        "  Step  4 (beat 2.1): onset @ 0.00ms offset, vel=0.800\n",
        "Pass 2 complete: 1 backbeats detected\n",
        "\n--- PASS 3: OFFBEAT 8TH NOTES (&'s) ---\n",
        "Pass 3 complete: 1 offbeat 8th notes detected\n",
        "\n--- PASS 4: ACCENT & GHOST NOTES (all remaining positions) ---\n",
        "Pass 4 complete: 1 accent/ghost notes detected\n",
        "\n=== MULTI-PASS MAPPING SUMMARY ===\n",
        "  Pass 1 (downbeats):    2\n  Pass 2 (backbeats):    1\n  Pass 3 (offbeats):     1\n"
        "  Pass 4 (accents):      1\n  Total mapped:          5 / 64 steps\n  Silent steps:          59\n"
        "  Unused transients:     1 / 6\n",
        "\n=== TEMPORAL SMOOTHING ===\n",
        "Corrected 1 timing outliers through temporal smoothing\n",
    };

    int from = 0;
    for (const auto* line : linesInOrder)
    {
        const int at = trace.indexOf (from, line);
        EXPECT_GE (at, 0) << "missing or out of order: " << line;
        from = juce::jmax (from, at);
    }
}

// The host's tempo stays the grid unless the hits cannot be explained by it.
// Swing up to 75 % and triplet feels are offsets on its grid; a tempo of the
// loop's own is taken only near the host's, or twice it where the host's
// sixteenths cannot hold the hits. Hits that another tempo explains clearly
// better are refused, naming the loop's own tempo; the grid of a refused
// loop is no groove's.
TEST (AudioGrooveMapping, KeepsTheHostsTempoUnlessTheHitsCannotBeExplainedByIt)
{
    struct Hit
    {
        double position; ///< in steps of the loop's own tempo
        float velocity;
    };

    /** Four bars (or as many as fit 64 steps) of the bar's hits, at 120 BPM
        times the tempo factor and 48 kHz, with the hits of every bar alike. */
    const auto loop = [] (const std::vector<Hit>& bar, double tempoFactor, int barSteps = 16) {
        std::vector<Onset> onsets;
        for (int start = 0; start < 64; start += barSteps)
            for (const auto& hit : bar)
                onsets.push_back ({ (juce::int64) std::llround ((start + hit.position) * 6000.0 / tempoFactor),
                                    hit.velocity, 1.0f });
        return onsets;
    };

    /** Kick and snare on the beats, hats on the beats and the "and" swung to the share of the beat. */
    const auto swungEighths = [] (double swing) {
        std::vector<Hit> bar;
        for (int beat = 0; beat < 4; ++beat)
        {
            bar.push_back ({ beat * 4.0, 0.9f });
            bar.push_back ({ beat * 4.0 + 4.0 * swing, 0.4f });
        }
        return bar;
    };
    std::vector<Hit> triplets, straightEighths, sixteenths, sparse;
    for (int beat = 0; beat < 4; ++beat)
    {
        triplets.insert (triplets.end(), { { beat * 4.0, 0.9f }, { beat * 4.0 + 4.0 / 3.0, 0.4f }, { beat * 4.0 + 8.0 / 3.0, 0.4f } });
        straightEighths.insert (straightEighths.end(), { { beat * 4.0, 0.9f }, { beat * 4.0 + 2.0, 0.4f } });
        for (int step = 0; step < 4; ++step)
            sixteenths.push_back ({ beat * 4.0 + step, step == 0 ? 0.9f : 0.4f });
        sparse.push_back ({ beat * 4.0 + 2.0, 0.2f }); // quiet hats on the "and"
    }
    sparse.push_back ({ 12.0, 0.9f }); // and a snare on 4 of every bar

    // Hats 7 ms ahead on every eighth, the kick 2 ms and the snare 8 ms behind
    // on the beats (at 120 BPM a step is 125 ms): a feel, the same every bar.
    std::vector<Hit> laidBack;
    for (int beat = 0; beat < 4; ++beat)
    {
        laidBack.insert (laidBack.end(), { { beat * 4.0 - 7.0 / 125.0, 0.5f }, { beat * 4.0 + 2.0 - 7.0 / 125.0, 0.4f } });
        laidBack.push_back ({ beat * 4.0 + (beat % 2 == 0 ? 2.0 : 8.0) / 125.0, 0.9f });
    }

    struct Case
    {
        const char* name;
        std::vector<Onset> onsets;
        bool fits;
        double bpm;        ///< of the grid, when it fits
        double suggested;  ///< when refused; 0 for none
        const AudioGrooveGrid* grid = &grid120;
    };

    auto sparseOffTheTempo = loop (sparse, 0.9);
    sparseOffTheTempo.push_back ({ (juce::int64) std::llround (32.0 * 6000.0 / 0.9), 0.9f, 1.0f }); // a kick on bar 3
    sparseOffTheTempo.push_back ({ 0, 0.9f, 1.0f });                                                // and on bar 1

    // Two bars recorded at 240 BPM (4/3 of a host's 180) and 48 kHz, the
    // second ending in a fill of sixteenths (with a tom's double attack): at
    // 160 BPM their eighths are triplets and its bar outlasts the file, so no
    // hit can show there that it does not come again, as the fill's do at
    // 240.
    const auto grid180 = AudioGrooveGrid::forTempo (180.0, 48000.0);
    const auto twoBarsAndAFill = foundOnsets ({ { 42, 1.0f }, { 5994, 0.557f }, { 12034, 1.0f }, { 17993, 0.55f },
        { 24042, 1.0f }, { 30029, 0.559f }, { 36034, 1.0f }, { 42029, 0.548f }, { 48042, 1.0f }, { 54029, 0.559f },
        { 60034, 1.0f }, { 66029, 0.548f }, { 72007, 1.0f }, { 75016, 1.0f }, { 78036, 1.0f }, { 81020, 1.0f },
        { 84064, 1.0f }, { 87070, 1.0f }, { 88919, 1.0f }, { 90073, 1.0f }, { 93073, 1.0f } });

    const Case cases[] = {
        { "swung eighths, 58 %", loop (swungEighths (0.58), 1.0), true, 120.0, 0.0 },
        { "swung eighths, 62 %", loop (swungEighths (0.62), 1.0), true, 120.0, 0.0 },
        { "swung eighths, 66 %", loop (swungEighths (0.66), 1.0), true, 120.0, 0.0 },
        { "swung eighths, 75 %", loop (swungEighths (0.75), 1.0), true, 120.0, 0.0 },
        { "a triplet feel", loop (triplets, 1.0), true, 120.0, 0.0 },
        // Bars of twelve sixteenths are bars of 12/8 at 2/3 of the tempo, two
        // of them to its bar, their dotted quarters its beats (and bars of
        // 4/4 at 4/3 of the tempo, its double): of a tempo and its double that
        // explain the hits alike the slower is named.
        { "6/8 in eighth notes", loop ({ { 0.0, 0.9f }, { 2.0, 0.4f }, { 4.0, 0.4f }, { 6.0, 0.9f }, { 8.0, 0.4f }, { 10.0, 0.4f } }, 1.0, 12),
          false, 120.0, 80.0 },
        { "a loop 5 % slower", loop (straightEighths, 1.0 / 1.05), true, 120.0 / 1.05, 0.0 },
        { "a loop 10 % faster", loop (straightEighths, 1.1), true, 132.0, 0.0 },
        { "sixteenths at twice the tempo", loop (sixteenths, 2.0), true, 240.0, 0.0 },
        { "eighths 20 % slower", loop (straightEighths, 0.8), false, 120.0, 96.0 },
        { "a sparse loop 10 % slower", sparseOffTheTempo, false, 120.0, 108.0 },
        // A loop at 3/4 of the tempo keeps triplet offsets on its grid, its
        // beats a triplet apart; at 4/3 its eighths lie a step and a half
        // apart, its beats on the grid's weak sixteenths. Sixteenths whose
        // accents fall on every fourth are sixteenths at 3/4 of the tempo,
        // not triplets at it whose accents wander through the beat.
        { "eighths at 3/4 of the tempo", loop (straightEighths, 0.75), false, 120.0, 90.0 },
        { "sixteenths at 3/4 of the tempo", loop (sixteenths, 0.75), false, 120.0, 90.0 },
        { "eighths at 4/3 of the tempo", loop (straightEighths, 4.0 / 3.0), false, 120.0, 160.0 },
        { "two bars at 4/3 of the tempo with a fill", twoBarsAndAFill, false, 180.0, 239.9, &grid180 },
        // At 3/2 of the tempo a loop's eighths lie a step and a third apart,
        // as triplets would: its beats fall on the weak sixteenths and its
        // four bars end early in the groove's third. At 2/3 its eighths are
        // a step and a half apart.
        { "eighths at 3/2 of the tempo", loop (straightEighths, 1.5), false, 120.0, 180.0 },
        { "eighths at 2/3 of the tempo", loop (straightEighths, 2.0 / 3.0), false, 120.0, 80.0 },
        { "a snare laid back behind pushed hats", loop (laidBack, 1.0), true, 120.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = mapWithTrace (c.onsets, *c.grid);
        EXPECT_EQ (run.mapping.verdict == AudioGrooveMapping::Verdict::holds, c.fits) << run.trace;
        EXPECT_NEAR (run.mapping.suggestedBpm, c.suggested, 0.05);
        if (! c.fits)
            continue;
        EXPECT_NEAR (60.0 * 48000.0 / (4.0 * run.mapping.gridStep), c.bpm, 0.05);
        EXPECT_EQ (run.trace.contains ("the grid follows the loop's own tempo"), c.bpm != 120.0);
    }
}

// A backbeat played 35 ms behind the hat on its beat (30 ms and a little
// human timing) is one stroke with it at every tempo, however small or large
// a share of the step that is (0.14 of a step at 60 BPM, 0.42 at 180): the
// beat's step plays both, as loud as the snare, and the step after it stays
// silent.
TEST (AudioGrooveMapping, ABackbeatPlayedLateFlamsWithTheHatAtEveryTempo)
{
    for (double bpm : { 60.0, 120.0, 180.0 })
    {
        SCOPED_TRACE (juce::String (bpm) + " BPM");
        const auto grid = AudioGrooveGrid::forTempo (bpm, 48000.0);
        const double late = 0.035 * 48000.0;
        std::vector<Onset> onsets;
        for (int step = 0; step < 64; step += 2)
        {
            const auto at = [&] (double offset) { return (juce::int64) std::llround (step * grid.defaultStep + offset); };
            onsets.push_back ({ at (0.0), step % 4 == 0 ? 0.6f : 0.4f, 1.0f });
            if (step % 8 == 4)
                onsets.push_back ({ at (late), 0.95f, 1.0f });
            else if (step % 8 == 0)
                onsets.push_back ({ at (0.0), 0.9f, 1.0f });
        }
        std::sort (onsets.begin(), onsets.end(), [] (const Onset& a, const Onset& b) { return a.sample < b.sample; });

        const auto run = mapWithTrace (onsets, grid);
        EXPECT_EQ (run.mapping.verdict, AudioGrooveMapping::Verdict::holds) << run.trace;
        for (int step = 4; step < 64; step += 8)
        {
            EXPECT_FLOAT_EQ (run.mapping.velocities[(size_t) step], 0.95f) << "step " << step;
            EXPECT_FALSE (run.mapping.mapped[(size_t) step + 1]) << "step " << step + 1;
        }
    }
}

// Two bars of rock recorded at 180 BPM and 44.1 kHz with every backbeat
// pushed 30 ms ahead of the hat on its beat, each hit heard but a hat: on
// beat 2 the push and a little human timing set the snare 33 ms before the
// beat's line and the hat 4 ms after it, 37 ms apart: a shade past the
// tolerance (36.7 ms), each within it of the line. It is the beat's stroke
// played early, not a sixteenth of its own on the step before.
TEST (AudioGrooveMapping, ABackbeatPushedAheadOfTheHatOnItsBeatIsThatBeatsStroke)
{
    const auto grid = AudioGrooveGrid::forTempo (180.0, 44100.0);
    const auto pushed = foundOnsets ({ { 0, 1.0f }, { 7244, 0.314f }, { 13234, 1.0f }, { 14875, 1.0f }, { 29373, 1.0f },
        { 36857, 0.42f }, { 42646, 1.0f }, { 44054, 1.0f }, { 51213, 0.316f }, { 58819, 1.0f }, { 66399, 0.282f },
        { 72189, 1.0f }, { 73444, 1.0f }, { 80767, 0.37f }, { 88045, 1.0f }, { 95361, 0.648f }, { 101799, 1.0f },
        { 102774, 1.0f }, { 110356, 0.38f } });

    const auto run = mapWithTrace (pushed, grid, 117600);
    ASSERT_EQ (run.mapping.verdict, AudioGrooveMapping::Verdict::holds) << run.trace;
    for (int step = 0; step < 32; ++step)
        EXPECT_EQ (run.mapping.mapped[(size_t) step], step % 2 == 0 && step != 6) << "step " << step;
}

// Strong hits at scattered times keep to no grid: the mapping says so rather
// than give a groove they do not land on. A loop's worth of hits on the grid
// does keep to it: one accented as a drummer plays (the beats loudest, the
// "and"s softer, the sixteenths between the softest) is explained nearly
// whole; one of sixteenths all alike in loudness shows no beat, and the
// measure, which weighs each hit's loudness against its place in the beat,
// explains it only in part, though enough to keep to the grid.
TEST (AudioGrooveMapping, SaysWhenTheHitsKeepToNoSteadyGrid)
{
    juce::Random random (5);
    std::vector<Onset> scattered, steady, accented, syncopated;
    for (int i = 0; i < 40; ++i)
    {
        scattered.push_back ({ (juce::int64) random.nextInt (384000), 0.9f, 0.9f });
        steady.push_back (onsetAt (i % 2 == 0 ? i : i + 0.1));
        accented.push_back (onsetAt (i % 2 == 0 ? i : i + 0.1, 0.9f, i % 4 == 0 ? 0.9f : i % 2 == 0 ? 0.5f : 0.3f));
        // Loud on the sixteenths between the beats, soft on the beats: played
        // steadily, however little its loudness fits its places.
        syncopated.push_back (onsetAt (i, 0.9f, i % 4 == 1 || i % 4 == 3 ? 0.9f : 0.2f));
    }
    std::sort (scattered.begin(), scattered.end(), [] (const Onset& a, const Onset& b) { return a.sample < b.sample; });

    const auto scatteredRun = mapWithTrace (scattered);
    EXPECT_EQ (scatteredRun.mapping.verdict, AudioGrooveMapping::Verdict::noSteadyTempo);
    EXPECT_LT (scatteredRun.mapping.periodicity, AudioGrooveMapping::minExplained);
    EXPECT_TRUE (scatteredRun.trace.contains ("WARNING: The hits keep to no steady grid")) << scatteredRun.trace;

    for (const auto* onsets : { &steady, &accented, &syncopated })
    {
        const auto run = mapWithTrace (*onsets);
        EXPECT_EQ (run.mapping.verdict, AudioGrooveMapping::Verdict::holds) << run.trace;
        EXPECT_GT (run.mapping.periodicity, 0.9);
    }
}


// Two bars of funk at 225 BPM on a host at 150, every hit played up to 20 ms
// early or late, in a file cut on its bars: on the host's lines the loop's
// eighths sit as a shuffle's triplets, and the human timing blurs both
// readings alike, but the file lasts two whole bars at 225 BPM and a bar and
// a third at 150. Refused naming 225 BPM, never imported at 150. The same
// hits, and swung eighths played as loosely at the host's tempo, in files cut
// on the host's bars, hold.
TEST (AudioGrooveMapping, RefusesALoopAtAnotherTempoPlayedWithHumanTimingWhoseFileLastsItsBars)
{
    constexpr double rate = 48000.0;
    using Bar = std::vector<std::pair<double, float>>; // step, velocity
    /** Two bars of the hits (step, velocity) at the tempo, each moved up to
        the milliseconds either way; hits on one step sound as one onset. */
    const auto played = [] (const Bar& bar, double bpm, double jitterMs, int seed) {
        juce::Random random (seed);
        const double step = 60.0 * rate / (4.0 * bpm);
        std::map<double, float> loudest;
        for (int start : { 0, 16 })
            for (const auto& [s, velocity] : bar)
                loudest[start + s] = std::max (loudest[start + s], velocity);
        std::vector<Onset> onsets;
        for (const auto& [s, velocity] : loudest)
        {
            const double ms = jitterMs * (2.0 * random.nextDouble() - 1.0);
            onsets.push_back ({ std::max<juce::int64> (0, std::llround (s * step + ms / 1000.0 * rate)), velocity, 1.0f });
        }
        return onsets;
    };
    const auto twoBarsAt = [] (double bpm) { return (juce::int64) std::llround (32.0 * 60.0 * rate / (4.0 * bpm)); };

    // Kicks on 1, the "a" of 1 and the "and" of 3, snares on 2 and 4, ghosts
    // between, hats on the eighths and an open hat on the last.
    const Bar funk { { 0, 1.0f }, { 3, 0.6f }, { 10, 1.0f }, { 4, 1.0f }, { 12, 1.0f },
        { 7, 0.3f }, { 9, 0.3f }, { 15, 0.3f }, { 2, 0.35f }, { 6, 0.35f }, { 8, 0.5f }, { 14, 0.6f } };
    // Kick and snare on the beats, hats on them and on the "and" swung to 62 %.
    const auto swung = [] {
        Bar bar;
        for (int beat = 0; beat < 4; ++beat)
            bar.insert (bar.end(), { { 4.0 * beat, beat % 2 == 0 ? 1.0f : 0.9f }, { 4.0 * beat + 2.48, 0.4f } });
        return bar;
    }();

    const auto host150 = AudioGrooveGrid::forTempo (150.0, rate);
    for (int seed = 1; seed <= 12; ++seed)
    {
        SCOPED_TRACE ("seed " + juce::String (seed));
        const auto atThreeHalves = mapWithTrace (played (funk, 225.0, 20.0, seed), host150, twoBarsAt (225.0));
        EXPECT_EQ (atThreeHalves.mapping.verdict, AudioGrooveMapping::Verdict::otherTempo) << atThreeHalves.trace;
        EXPECT_NEAR (atThreeHalves.mapping.suggestedBpm, 225.0, 0.03 * 225.0);

        for (const auto* bar : { &funk, &swung })
        {
            const auto atTheHosts = mapWithTrace (played (*bar, 150.0, 20.0, seed), host150, twoBarsAt (150.0));
            EXPECT_EQ (atTheHosts.mapping.verdict, AudioGrooveMapping::Verdict::holds) << atTheHosts.trace;
        }
    }
}
