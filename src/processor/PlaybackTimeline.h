#pragma once

#include <JuceHeader.h>

#include "model/PlaybackSpan.h"

#include <array>
#include <optional>

/** Where playback stands on the host's timeline from one audio block to the
    next: a clock follower.

    The estimate is the host's song position as a function of its sample clock
    (of the samples played, where the host gives none). A host whose clock
    jumped beyond the rounding of its reports, with its report moving by the
    jump, relocated; so did any whose report lies beyond toleranceSeconds of
    where the previous block could have ended (and not a loop's length off
    within the loop): at the tempo it played at or, where the clock ran on
    by the block, at any the reports allowed there (the curve's, the
    secant's within its error, any within maxTempoRatio of the reported one
    where a single report showed none). A relocation starts afresh at the
    report and ends what sounds; where the host gives a clock, the newest
    earlier run of reports on it about the place it moved to counts as the
    pass before. The reports since the last relocation, wrap or change of
    the reported tempo, in clock order, form a stretch, rounded by half a
    step of the tick grid they lie on and a sample. The estimate follows the
    line at the reported tempo where it lies within that rounding of the
    stretch's reports and those near the block, the pass before's among
    them, moved as little as they ask; through the middle of this pass's,
    where the host does not round its reports or has shown, since playback
    began, that it puts them further off (reportsToTell of them nearest a
    block lie further from their parabola, or a stretch's turn back from the
    line at its tempo, as no ramp reported at its start tempo does): it
    jitters them. Else the parabola, or a steep ramp's cubic, within
    acceptedRounding of the rounding of the reports nearest the block, whose
    terms beyond that line explain more of them than their noise does,
    through a report more than its terms (or just its terms, where they have
    shown they lie within their rounding and a term fewer does not); else
    the secant of the stretch's last reports, moved towards the reported
    tempo no further than acceptedRounding of how far off they lie. Each
    block plays from where the previous one stopped to where the estimate
    puts its end, wrapping at the loop's end (on the next block's first
    sample where the estimate's uncertainty reaches the block's end: the
    rounding of the block's report and how far from it the estimate stands,
    and a curve's as it reaches past its reports or the secant's range
    beyond the tempo taken from it); notes still sounding end at a wrap, and
    else keep their length in steps.

    Owned by the processor and used on the audio thread only: plain members, no
    lock, no allocation, and every loop bounded by a fixed capacity. */
class PlaybackTimeline
{
public:
    /** The host's loop, in sixteenth notes. */
    struct Loop
    {
        double start = 0.0, end = 0.0;
    };

    /** What the host reports at a block's first sample. */
    struct HostPosition
    {
        double bpm = 120.0;
        double sampleRate = 48000.0;
        std::optional<double> positionInSixteenths; // the song position (quarter notes × 4)
        std::optional<juce::int64> timeInSamples;   // the song position in samples
        std::optional<Loop> loop;                   // while the host loops, as it reports it
    };

    /** Where one block plays. */
    struct Block
    {
        PlaybackBlock playback;
        bool relocated = false; // the host jumped: notes still sounding end now
        double bpm = 120.0;     // the tempo it plays at: the host's, or the one its positions show
    };

    /** How far the host's report may lie from the estimate and still count as
        continuing it. Hosts round their reports (to 1/960 or 1/1920 of a
        beat) or jitter them by a few milliseconds; a real relocation moves
        further, and even a sixteenth note lasts longer than 10 ms at every
        tempo below 1500 BPM. */
    static constexpr double toleranceSeconds = 0.010;

    /** The tick grids hosts round their reports to, in ticks a quarter note. */
    static constexpr double coarseTicks = 960.0, fineTicks = 1920.0;

    /** How far the tempo a host's positions show may lie from the tempo it
        reports, either way, as a factor: a ramp's positions show another
        tempo than its start, and no host's ramp goes further within a block. */
    static constexpr double maxTempoRatio = 4.0;

    /** How far from a block the reports a curve follows may lie: near
        enough that a parabola follows any ramp of a real host within a
        sample, far enough that blocks of 2048 samples give it some. */
    static constexpr double fitWindowSeconds = 0.3;

    /** How many reports a curve follows at most: few enough that small
        blocks keep it short. */
    static constexpr int maxFitted = 16;

    /** How far from the reports a curve they show may lie, in their
        rounding: a least-squares fit through rounded reports lies a little
        further from the farthest than the rounding itself. */
    static constexpr double acceptedRounding = 1.5;

    /** How far apart two reports may lie, in their rounding: each may be
        rounded by as much either way. */
    static constexpr double apartWithinRounding = 2.0;

    /** How many reports tell how a host reports: so many on a tick grid
        (which an exact host's seldom all are) show that it rounds them, so
        many nearest a block, from the parabola through them, how far off it
        puts them (a parabola's three terms and one to spare). */
    static constexpr int reportsToTell = 4;

    /** How many blocks' reports playback keeps: a relocation follows an
        earlier pass through the place the host moved to within so many
        blocks (21 s at 48 kHz in blocks of 2048 samples, 5.5 s in 512). */
    static constexpr int maxReports = 512;

    /** A kept report as the fits see it: its clock in samples from the
        block's start, and its position in sixteenths. */
    struct FitPoint
    {
        double samples, position;
    };

    /** Loop points further from the song's start than this many sixteenth
        notes (170 days at 999 BPM) come from no real song: such a loop counts
        as no loop, and no arithmetic on it can leave the range positions are
        exact in. */
    static constexpr double maxLoopPosition = 1.0e9;

    /** The next playing block, of numSamples samples: where it plays. Call it
        for every playing block, whether it renders notes or not. A tempo or
        rate that is not a finite positive number (at which nothing plays), or
        at which a sixteenth note lasts less than a sample (which no host
        plays), sets no estimate: the block starts at the host's position and
        the next one afresh. */
    Block advance (const HostPosition& host, int numSamples) noexcept;

    /** The transport stopped (the caller ends what sounds): the next playing
        block continues the estimate if the host starts where it stood, and
        starts afresh at the host's position if not. */
    void stop() noexcept { stopped = true; }

private:
    /** A loop playback follows, in sixteenths. A pass plays the notes due
        from a sample before its start to a sample before its end: a note due
        less than a sample before the start belongs to the pass (it sounds on
        the pass's first sample), one due less than a sample before the end to
        the next pass. */
    struct UsableLoop
    {
        double start, end, length, playsFrom, playsUntil;
    };
    static std::optional<UsableLoop> usableLoop (const std::optional<Loop>&, double samplesPerSixteenth) noexcept;

    /** The host's sample position when it tells where the host is: not the
        0 that JUCE's VST3 wrapper reports for every position before the
        song's start, nor one beyond maxClock. */
    static std::optional<juce::int64> sampleClock (const std::optional<juce::int64>& timeInSamples,
                                                   const std::optional<double>& reported) noexcept;
    /** Sample positions further from the song's start than this (over 5000
        years at 48 kHz) come from no real host. Within it a position is exact
        as a double, and no sum of it with a block's samples overflows. */
    static constexpr juce::int64 maxClock = juce::int64 { 1 } << 53;
    /** How far the host's sample clock lies past where the previous block
        ended on it (negative where it jumped back), where both are known. */
    std::optional<juce::int64> clockJump (const std::optional<juce::int64>& clock) const noexcept;

    /** The estimate over a block: where the host is at its first sample, how
        many samples a sixteenth lasts through it, and how far it may lie from
        the host at its end. */
    struct Course
    {
        double position, samplesPerSixteenth, uncertainty; // the last in sixteenths
        // Where the line at the reported tempo lies, when the estimate follows it:
        // the position at the host's clock 0.
        std::optional<double> line = std::nullopt;
        // The tempos the reports allow over the block, as the samples a
        // sixteenth lasts: where they show none, any within maxTempoRatio of
        // the reported one.
        double fastest = samplesPerSixteenth, slowest = samplesPerSixteenth;
    };

    /** A report of the host's position at a block's first sample. */
    struct Report
    {
        juce::int64 at; // the host's sample position, or the samples played before the block
        double position, samplesPerSixteenth; // the latter at the tempo the host reported
        juce::int64 runBegan = 0;   // the first report of the run in clock order it ends, set when kept
    };

    /** Where the host is, on the pass the estimate is in, when its report
        continues the estimate; nothing when it relocated. */
    std::optional<double> continues (double reported, double samplesPerSixteenth, double sampleRate,
                                     const std::optional<juce::int64>& clock, const std::optional<UsableLoop>&) const noexcept;

    /** A block that starts afresh at the host's report (now): the first, or
        one after a relocation (relocated: while playing, so that it ends
        what sounds). */
    Block startAfresh (const Report& now, bool reported, bool relocated, const std::optional<juce::int64>& clock,
                       const std::optional<UsableLoop>&, double sampleRate, int numSamples) noexcept;
    /** The next playing block at a usable tempo. */
    Block follow (const HostPosition&, const std::optional<double>& reported, double samplesPerSixteenth, int numSamples) noexcept;
    /** A block whose host continues the estimate, at onCourse on its pass. */
    Block followOn (const Report& now, bool reported, double onCourse, const std::optional<juce::int64>& clock,
                    const std::optional<UsableLoop>&, double sampleRate, int numSamples) noexcept;

    /** The estimate over a block of numSamples from the host's clock at,
        where the estimate put it before (prior) on the host's pass. */
    Course fit (juce::int64 at, double prior, double samplesPerSixteenth, double sampleRate, int numSamples) noexcept;

    /** The reports nearest a block at one tempo, within window samples of
        its middle: (samples from the block's start, position), this pass's
        first; this stretch's among them, or only counted towards how many
        are taken (the stretch's offsets hold them for the line at the
        reported tempo). */
    struct Nearby
    {
        std::array<FitPoint, 2 * maxFitted> points; // left unset beyond count
        int count = 0, thisPass = 0;
        Nearby() noexcept {} // the points left unset, even by Nearby {}
    };
    Nearby reportsNear (juce::int64 at, double samplesPerSixteenth, double window, int numSamples, bool withStretch) const noexcept;
    /** Where reports from..to put the line at the reported tempo at the block's start: the lowest, the highest. */
    static std::pair<double, double> spreadOf (const Nearby&, int from, int to, double samplesPerSixteenth) noexcept;

    /** The block's spans from the course on: split wherever the loop wraps,
        after which the estimate runs on from the loop's start. */
    PlaybackBlock wrapAtLoopEnds (const Course&, double playFrom, bool endsSoundingNotes, int numSamples,
                                  const std::optional<UsableLoop>&, double reportedSamplesPerSixteenth) noexcept;

    /** Where the passes a span reaches outnumber the spans left: spans over
        the passes between, and says how many it skipped. */
    static int skipPasses (PlaybackBlock&, PlaybackSpan&, const UsableLoop&, double samplesPerSixteenth) noexcept;
    /** Where the estimate runs on after the block's last span. */
    void runOnAfter (const PlaybackSpan&, const std::optional<UsableLoop>&, double samplesPerSixteenth,
                     double reportedSamplesPerSixteenth) noexcept;
    /** Sets the clock the block's report lies against. */
    void placeOnClock (const std::optional<double>& reported, const std::optional<juce::int64>& clock, double samplesPerSixteenth,
                       double sampleRate) noexcept;

    /** How far, in sixteenths, rounding may move a report: half a step of the
        tick grid (every report since the host last relocated lies on one),
        and a sample. */
    static double roundingOf (double samplesPerSixteenth, double grid) noexcept;
    /** reportsToTell reports since the host last relocated lie on a tick grid: the host rounds them. */
    bool roundsReports() const noexcept { return roundedTo > 0.0 && numKept - relocatedAt >= reportsToTell; }

    //==============================================================================
    /** The kept reports, numbered from the first kept: report k is kept while
        k >= numKept - maxReports. */
    std::array<Report, maxReports> reports {};
    juce::int64 numKept = 0;
    const Report& report (juce::int64 k) const noexcept { return reports[(size_t) k % maxReports]; } // k >= 0
    void keep (Report) noexcept;

    /** A relocation: a pass and a stretch begin, and the pass before is the
        earlier reports on the host's clock (onClock: the block's report is
        on it) about the sample middle, where there are any. */
    void beginAfresh (bool onClock, juce::int64 middle) noexcept;
    /** A pass begins: this pass's reports become the pass before's, where the
        host's clock relates them (played samples do not). */
    void beginPass() noexcept;
    /** A stretch of reports at one tempo begins. */
    void beginStretch() noexcept;

    // The first report of this pass, of the pass before (and the one after
    // its last), and of this stretch; the first kept on the host's clock, and
    // the first since the last relocation.
    juce::int64 passBegan = 0, lastPassBegan = 0, lastPassEnds = 0, stretchBegan = 0, onClockSince = 0, relocatedAt = 0;
    // The offsets of this stretch's reports from the line at its tempo
    // through the clock's 0, in sixteenths: the lowest and the highest.
    double lowestOffset = 0.0, highestOffset = 0.0;
    double roundedTo = coarseTicks; // the coarsest tick grid (a quarter note's) every report since the relocation lay on, or 0
    // How far off the host has shown it puts its reports (its own, wherever
    // it moves), in sixteenths: nothing until reportsToTell of them near a
    // block, or a stretch's that turn back, have.
    std::optional<double> shownOff;

    bool following = false, stopped = false;
    juce::int64 played = 0;         // samples of playing blocks so far
    double expected = 0.0;          // where the estimate puts the next block's first sample
    double playedUntil = 0.0;       // the furthest position played since the last relocation or wrap
    bool passStartsNextBlock = false; // the previous block ended where the loop wraps
    Course lastCourse { 0.0, 0.0, 0.0 }; // the estimate over the previous block (its line while in this stretch), and the passes it
    int passesBegun = 0;                  // began in it: where it would have ended at another tempo
    double lastReportedSamplesPerSixteenth = 0.0;
    std::optional<double> lastReported;
    std::optional<juce::int64> previousClock;
    juce::int64 lastAt = 0; // where the previous block lay on the clock the reports are against
    int previousNumSamples = 0;
};
