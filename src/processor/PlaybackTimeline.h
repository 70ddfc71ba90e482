#pragma once

#include <JuceHeader.h>

#include "model/PlaybackSpan.h"

#include <array>
#include <optional>

/** Where playback stands on the host's timeline from one audio block to the
    next: a clock follower.

    The estimate is the host's song position as a function of its sample clock
    (of the samples played, where the host gives no clock). Each block's report
    is kept against that clock; the reports since the host last relocated,
    wrapped or reported another tempo form a stretch. A host rounds its reports
    by half a step of the tick grid they all lie on, and a sample. Where one
    line at the reported tempo lies within that rounding of the stretch's
    reports, of the reports near the block (this pass's and the pass before's,
    within fitWindowSeconds, the loop's end the pass before reached among
    them), the estimate follows that line: at a stretch's first report the
    middle of where they allow it, later where it was, moved as little as they
    ask. Else, for a host that rounds, it follows the parabola within their
    rounding of the maxFitted reports nearest the block (a ramp reported at its
    start tempo, as Ardour's), or the cubic a tempo changing evenly per
    quarter note makes (a steep ramp in long blocks); else the line through the middle of this pass's
    nearby reports (a host that jitters), for a host that rounds no further
    from the block's own report than that. A host whose sample clock ran on
    by the block played on, where a tempo within maxTempoRatio of the
    reported one takes it; one whose clock jumped and whose report moved with
    it relocated; one without a clock relocated where its report lies further
    than toleranceSeconds from the estimate (anywhere from where the previous
    block ended to where it would have ended at a newly reported tempo), and
    not a loop's length from it within the loop.
    A relocation starts afresh at the report and ends what sounds. Each block
    plays from where the previous one stopped to where the estimate puts its
    end, wrapping at the loop's end (on the next block's first sample where the
    end lies within the rounding of the block's end); notes still sounding end
    at a wrap, and else keep their length in steps.

    Owned by the processor and used on the audio thread only: plain members, no
    lock, no allocation, and every loop bounded by a fixed capacity. */
class PlaybackTimeline
{
public:
    /** The host's loop, in sixteenth notes. */
    struct Loop
    {
        double start = 0.0;
        double end = 0.0;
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

    /** How far the tempo a host's positions show may lie from the tempo it
        reports, either way, as a factor: a ramp's positions show another
        tempo than its start, and no host's ramp goes further within a block. */
    static constexpr double maxTempoRatio = 4.0;

    /** How far from a block the reports a parabola follows may lie: near
        enough that a parabola follows any ramp of a real host within a
        sample, far enough that blocks of 2048 samples give it some. */
    static constexpr double fitWindowSeconds = 0.3;

    /** How many reports a parabola follows at most: enough that jitter
        cannot pass for a curve, few enough that small blocks keep it short. */
    static constexpr int maxFitted = 16;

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
        double start, end, length;
        double playsFrom, playsUntil;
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

    /** The estimate over a block: where the host is at its first sample, and
        how many samples a sixteenth lasts through it. */
    struct Course
    {
        double position;
        double samplesPerSixteenth;
        // Where the line at the reported tempo lies, when the estimate follows it:
        // the position at the host's clock 0.
        std::optional<double> line = std::nullopt;
    };

    /** A report of the host's position at a block's first sample, or the
        place where the host's clock showed it at its loop's end. */
    struct Report
    {
        juce::int64 at; // the host's sample position, or the samples played before the block
        double position;
        double samplesPerSixteenth; // at the tempo the host reported
        // For the loop's end: the clock of the stretch's first report that reached it.
        std::optional<juce::int64> endOfStretchFrom;
    };

    /** Where the host is, on the pass the estimate is in, when its report
        continues the estimate; nothing when it relocated. */
    std::optional<double> continues (double reported, double samplesPerSixteenth, double sampleRate,
                                     const std::optional<juce::int64>& clock, const std::optional<UsableLoop>&) const noexcept;

    /** A block that starts afresh at the host's report (now): the first, or
        one after a relocation. */
    PlaybackBlock startAfresh (const Report& now, bool reported, const std::optional<juce::int64>& clock,
                               const std::optional<UsableLoop>&, int numSamples) noexcept;
    /** The next playing block at a usable tempo. */
    Block follow (const HostPosition&, const std::optional<double>& reported, double samplesPerSixteenth, int numSamples) noexcept;
    /** A block whose host continues the estimate, at onCourse on its pass. */
    PlaybackBlock followOn (const Report& now, bool reported, double onCourse, const std::optional<juce::int64>& clock,
                            const std::optional<UsableLoop>&, double sampleRate, int numSamples) noexcept;

    /** The estimate over a block of numSamples from the host's clock at,
        where the estimate put it before (prior) on the host's pass. */
    Course fit (juce::int64 at, double prior, double samplesPerSixteenth, double sampleRate, int numSamples) const noexcept;

    /** The reports nearest a block at one tempo: (samples from the block's
        start, position), this pass's first; this stretch's among them, or
        only counted towards how many are taken (lineAllowed holds them
        through the stretch's offsets). */
    struct Nearby
    {
        std::array<FitPoint, 2 * maxFitted> points; // left unset beyond count
        int count = 0, thisPass = 0;
    };
    Nearby reportsNear (juce::int64 at, double samplesPerSixteenth, double sampleRate, int numSamples,
                        bool withStretch) const noexcept;
    /** Where the reports allow the line at the reported tempo, as its
        position at the clock's 0: from, to; nothing where no line lies
        within their rounding of them all. */
    std::optional<std::pair<double, double>> lineAllowed (const Nearby&, juce::int64 at, double samplesPerSixteenth,
                                                          double rounding, int numSamples) const noexcept;
    /** Where reports from..to put the line at the reported tempo at the block's start: the lowest, the highest. */
    static std::pair<double, double> spreadOf (const Nearby&, int from, int to, double samplesPerSixteenth) noexcept;

    /** The block's spans from the course on: split wherever the loop wraps,
        after which the estimate runs on from the loop's start. */
    PlaybackBlock wrapAtLoopEnds (Course, double playFrom, bool endsSoundingNotes, int numSamples,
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
        tick grid every report since the host last relocated lies on, and a
        sample. */
    double roundingOf (double samplesPerSixteenth) const noexcept { return roundingOf (samplesPerSixteenth, roundedTo); }
    static double roundingOf (double samplesPerSixteenth, double grid) noexcept;
    /** Four reports or more since the host last relocated (which an exact
        host's seldom all do) lie on a tick grid: the host rounds them. */
    bool roundsReports() const noexcept { return roundedTo > 0.0 && reportsSinceRelocation >= 4; }

    //==============================================================================
    /** The kept reports, numbered from the first kept: report k is kept while
        k >= numKept - maxReports. */
    static constexpr int maxReports = 512;
    std::array<Report, maxReports> reports {};
    juce::int64 numKept = 0;
    const Report& report (juce::int64 k) const noexcept { return reports[(size_t) (k % maxReports)]; }
    void keep (const Report&) noexcept;

    void forgetReports() noexcept;
    /** A pass begins: this pass's reports become the pass before's, where the
        host's clock relates them (played samples do not). */
    void beginPass() noexcept;
    /** A stretch of reports at one tempo begins. */
    void beginStretch() noexcept;

    // The first report of this pass, of the pass before, and of this stretch.
    juce::int64 passBegan = 0, lastPassBegan = 0, stretchBegan = 0;
    // The offsets of this stretch's reports from the line at its tempo
    // through the clock's 0, in sixteenths: the lowest and the highest.
    double lowestOffset = 0.0, highestOffset = 0.0;
    std::optional<double> lastLine; // the line the previous block followed, in this stretch
    bool onHostClock = false;
    double roundedTo = 960.0; // the coarsest tick grid (a quarter note's) every report since the relocation lay on, or 0
    int reportsSinceRelocation = 0;

    bool following = false;
    bool stopped = false;
    juce::int64 played = 0;         // samples of playing blocks so far
    double expected = 0.0;          // where the estimate puts the next block's first sample
    double playedUntil = 0.0;       // the furthest position played since the last relocation or wrap
    bool passStartsNextBlock = false; // the previous block ended where the loop wraps
    double previousStart = 0.0;     // where the previous block began, and the passes the estimate
    int passesBegun = 0;            // began in it: where it would have ended at another tempo
    double lastReportedSamplesPerSixteenth = 0.0;
    std::optional<double> lastReported;
    double lastSamplesPerSixteenth = 0.0;  // the tempo the previous block played at,
    double blockSamplesPerSixteenth = 0.0; // and this one
    std::optional<juce::int64> previousClock;
    juce::int64 lastAt = 0; // where the previous block lay on the clock the reports are against
    int previousNumSamples = 0;
};
