#pragma once

#include <JuceHeader.h>

#include "model/PlaybackSpan.h"

#include <array>
#include <optional>

/** Where playback stands on the host's timeline from one audio block to the
    next. Each block plays from the host's song position and at the host's
    tempo as they stand at its first sample, and plays the notes due from where
    the previous block stopped playing: no error of one block carries into the
    next, a note that sounded never sounds again and none is skipped, however
    the host rounds or jitters the position it reports, ramps or changes its
    tempo, or wraps its loop inside a block.

    The rule that decides each playing block after the first. Clauses 2 and
    3 decide whether the host moved on or relocated; 1 and 4 where a block
    that moved on starts and at which tempo it plays; 5 what it plays; 6
    where the loop wraps inside it. Every clause names something a host does
    that can be checked against it.

    1. The course: where the host can be. The previous block ended, at the
       tempo the course held, at `expected`. The course holds the host's
       tempo, or, while the host reports the tempo it reported before and
       moves on, the one its moves showed (4), up to the next wrap. When the
       host reports another tempo now, the tempo changed somewhere in that
       block (a jump or a ramp), so the host lies between expected and where
       that block would have ended at the new tempo all through (counted from
       the loop's start where the course wrapped in it, and also from the
       block's start, where the host may not have reached the loop's end
       yet). A new tempo after the course wrapped may be one the tempo map
       set at the loop's start and no block reported: the course then runs
       from the loop's start to twice as far on. The course is shifted by the
       offset, in time, that the host's reports have shown from it (their
       jitter or rounding).
    2. Whether the host moved on. Its report is on this pass when it lies
       within the tolerance of the course; a loop's length further when the
       loop's end lies within the tolerance of the course (the host wrapped
       first); a loop's length back when the loop's start does (the course
       wrapped first). When the host gives its sample position for both
       blocks, that position moved on by exactly the previous block's length
       (a host whose sample position says otherwise moved, however little),
       or by that less a loop's length, within the tolerance. It is not
       compared across a seam of either loop (a host jumps back to its loop
       start's sample, which after a tempo change in the loop lies
       elsewhere), nor where it tells nothing: a position that did not move,
       or 0, which JUCE's VST3 wrapper reports for every position before the
       song's start.
    3. Otherwise the host relocated: the block starts at the host's position,
       at the tempo it reports, and the caller ends the notes still sounding.
       A host whose sample position ran on by exactly a block did not jump:
       its reports still count towards the ramp it plays (4).
    4. Where the block starts:
       - the first block after the course wrapped starts at the host's
         position after a tempo change, or when the course restarted the
         pass on its first sample (the host may have wrapped a little
         before), or when the last pass's reports lay within a sample of
         each other (a host that reports exactly), or when this one lies
         further from their middle than they spread (more than their
         rounding or jitter explains): the host may restart its pass a
         fraction of a sample from where the course does, or have played the
         pass's first samples at a tempo its tempo map sets at the loop's
         start and no block reported. Otherwise, while the tempo holds, it
         starts where the last pass's reports lay from the course (the
         middle of their spread, this one's included), when that is half a
         sample or more and more than a quarter of the spread off it, and the
         spread is no wider than rounding spreads reports (a quarter of the
         tolerance), else on the course. So the passes of a host that last a
         fraction of a sample more or less than the course's (a loop kept in
         whole samples) never add up to a drift, while rounding and jitter
         still do not show. A pass that restarts on the block's first sample
         starts no earlier than the loop's start;
       - a block whose host has not wrapped yet though the course has starts
         at the host's position, and the course waits there for the host's
         wrap; where the course restarted the pass on the block's first
         sample and the host reports the end of the pass before, as near as
         the course knows where it is, the block plays on from that end;
       - when the host wrapped first, the course plays the rest of its pass
         if the tempo held and that rest, a sample or more, is no longer than
         the host's reports have lain ahead of the course (their jitter), then
         begins the next pass where the host is by then; otherwise the block
         begins the next pass at the host's position, and what sounds ends;
       - any other block starts at the host's position brought onto the
         course: at expected itself while the tempo holds, so rounding and
         jitter never show. Except where the host plays at another tempo
         than it reports (Ardour reports a ramp's start tempo for every block
         of the ramp while its position follows the ramp): its reports since
         the transport started all lie on a tick grid (a 1920th of a quarter
         note) and never strayed further than rounding explains, its reports
         since it last jumped or reported another tempo do not lie within
         their rounding of one course at the reported tempo, and they do lie
         within it of one ramp (a tempo that changes evenly in time, fitted
         to six reports or more). Then, once the course lies two rounding
         bands from that ramp, each block starts where the ramp puts the
         host and plays at the ramp's tempo halfway through it. A pass too
         young to show its ramp follows the one the pass before showed,
         from the loop's start at the reported tempo, while its reports lie
         on it. When the ramp ends the course plays on at the reported tempo.
       A course that was before the loop's end does not start past it.
    5. What sounds: notes up to the furthest point any block played to since
       the last relocation or wrap have sounded and do not sound again (a
       block that starts behind it, after the tempo fell, or that waits for
       the host's wrap); notes between that point and the block's start sound
       on its first sample.
    6. The loop: while the host reports a usable loop, a pass plays the notes
       due from a sample before the loop's start to a sample before its end
       (hosts that keep their loop in whole samples report points a fraction
       of a sample off the beat). The course wraps on the first sample at or
       after the loop's end, and notes sounding there end there; on the next
       block's first sample instead when the end lies closer to the block's
       end than the course knows where the host is: a sample, or, where the
       host's reports are rounded, half a 960th of a quarter note (a host
       that splits its cycle at the loop's end, as Ardour does, wraps there,
       and nothing of the next pass may sound before it). A block that
       starts on the loop's end starts at its start. Loop points that are not
       finite, lie beyond maxLoopPosition, or make a loop shorter than a
       sample count as no loop.
    A block for which the host gives no song position continues the previous
    one (the first starts at 0).

    Owned by the processor and used on the audio thread only: plain members, no
    lock, no allocation, and no loop over host values that is not bounded by
    the span capacity. */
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
        double bpm = 120.0;     // the tempo it plays at: the host's, or the one its moves show
    };

    /** How far the host's position may stray from the course and still count
        as continuing it. Hosts round the position they report (to 1/960 or
        1/1920 of a beat, say) or let it jitter by a few milliseconds: two
        rounded reports differ by less than 1/960 of a beat, which is under
        10 ms at every tempo above 6.25 BPM. A real relocation moves further:
        locates and loops land on the grid, and even a sixteenth note lasts
        longer than 10 ms at every tempo below 1500 BPM. */
    static constexpr double toleranceSeconds = 0.010;

    /** Loop points further from the song's start than this many sixteenth
        notes (170 days at 999 BPM) come from no real song: such a loop counts
        as no loop, and no arithmetic on it can leave the range positions are
        exact in. */
    static constexpr double maxLoopPosition = 1.0e9;

    /** The next playing block, of numSamples samples: where it plays. Call it
        for every playing block, whether it renders notes or not. A tempo or
        rate that is not a finite positive number (at which nothing plays), or
        at which a sixteenth note lasts less than a sample (which no host
        plays), sets no course: the block starts at the host's position and the
        next one afresh. */
    Block advance (const HostPosition& host, int numSamples) noexcept;

    /** The transport stopped, or gave no position: the next playing block
        starts afresh at the host's position. */
    void stop() noexcept
    {
        following = false;
        gridUnknown = true;
        jitters = false;
        loopRestartsAtNextBlock = false;
    }

private:
    /** A loop playback follows, in sixteenths. A pass plays the notes due
        from a sample before its start to a sample before its end: a note due
        less than a sample before the start belongs to the pass (it sounds on
        the pass's first sample), one due less than a sample before the end to
        the next pass (it could sound for less than a sample in this one). */
    struct UsableLoop
    {
        double start, end, length;
        double playsFrom, playsUntil;
    };

    /** The host's loop when it is one playback can follow at this tempo. */
    static std::optional<UsableLoop> usableLoop (const std::optional<Loop>&, double samplesPerSixteenthNow) noexcept;

    /** The host's sample position when it tells where the host is: not the
        0 that stands for every position before the song's start. */
    static std::optional<juce::int64> sampleClock (const std::optional<juce::int64>& timeInSamples) noexcept;

    /** When the host began the next pass first: whether the course still
        plays the rest of its own. */
    bool finishesPass (double expected, const UsableLoop&, bool tempoHeld) const noexcept;

    void startAt (double position, double samplesPerSixteenthNow) noexcept;
    /** startAt, forgetting what played: the first block, or a relocation. */
    void startAfresh (double position, double samplesPerSixteenthNow) noexcept;

    /** The block's spans: none plays from the loop's end on, and the block is
        split wherever the loop wraps, after which the course runs on from the
        loop's start. */
    PlaybackBlock wrapAtLoopEnds (double start, double playFrom, int numSamples, const std::optional<UsableLoop>&,
                                  std::optional<double> hostsNextPass, double uncertainty) noexcept;

    /** The coarsest grid hosts round their position to, a 960th of a quarter
        note, in samples. */
    static double roundingGrid (double samplesPerSixteenthNow) noexcept { return samplesPerSixteenthNow / 240.0; }

    /** How far, in samples, rounding to the coarsest grid moves a report
        from where the host is: half a grid step, and a sample. */
    static double roundingBand (double samplesPerSixteenthNow) noexcept { return 0.5 * roundingGrid (samplesPerSixteenthNow) + 1.0; }

    /** The host's reports since the transport started all lie on a grid of
        a 1920th of a quarter note, and none strayed further than rounding
        to it explains: it rounds them, and no more. */
    bool roundsOnly() const noexcept { return numSightings >= 1 && sightingsOnTheGrid && ! jitters; }

    /** How far, in samples, the host may lie from the course: a sample, and
        where its reports are rounded as much as rounding to the coarsest
        grid may move a report (half a grid step). */
    double courseUncertainty (double samplesPerSixteenthNow) const noexcept
    {
        return roundsOnly() ? roundingBand (samplesPerSixteenthNow) : 1.0;
    }

    /** Where a host that rounds its reports is, and the tempo it moves at
        through the block of numSamples samples, when its reports since the
        tempo it reports last changed lie further from one course at that
        tempo than their rounding explains. */
    struct HostsMoves
    {
        double position;
        double samplesPerSixteenth;
    };
    std::optional<HostsMoves> hostsMoves (double reportedSamplesPerSixteenth, int numSamples, const std::optional<UsableLoop>&) noexcept;
    std::optional<HostsMoves> rampOfThePassBefore (double reportedSamplesPerSixteenth, int numSamples,
                                                   const std::optional<UsableLoop>&, double band) noexcept;

    /** Keeps a report, at the samples played so far. */
    void sight (double position) noexcept;
    /** Whether a report, with the two before it, shows a host that jitters. */
    void watchForJitter (double position) noexcept;

    struct Sighting
    {
        juce::int64 sample;
        double position;
    };
    static constexpr int maxSightings = 64;
    std::array<Sighting, maxSightings> sightings {};
    /** A kept report: the newest (0), or so many before it. */
    const Sighting& sighting (int back) const noexcept
    {
        return sightings[(size_t) ((newestSighting - back + maxSightings) % maxSightings)];
    }
    int numSightings = 0;
    int newestSighting = 0;
    // Every report since the transport started lay on the grid (or none came yet).
    bool sightingsOnTheGrid = false;
    bool gridUnknown = true;
    // The host's reports once strayed, since the transport started, further
    // than their rounding explains: it jitters them (as a host's clock may).
    bool jitters = false;
    // The last block played at the tempo the host's moves showed, not the one it reported.
    bool courseFollowsMoves = false;
    juce::int64 sightingClock = 0;
    // The host's sample position moved on by exactly the previous block.
    bool clockRanOn = false;
    // The last two reports the jitter watch compares the next with.
    std::array<Sighting, 2> watched {};
    int numWatched = 0;
    // How the last ramp the host's moves showed sped up, in sixteenths per
    // sample per sample, and the tempo the host reported along it.
    double rampAcceleration = 0.0;
    double rampReportedSamplesPerSixteenth = 0.0;

    /** Where the first block after the course wrapped starts, given the
        host's report and where the course puts it. */
    double afterTheWrap (double expected, double reported, double samplesPerSixteenthNow, double toleranceSamples,
                         double onCourse) const noexcept;

    bool following = false;

    // The next block is expected at anchorPosition + samplesSinceAnchor / samplesPerSixteenth:
    // counting whole samples from an anchor keeps positions exact over hours of play.
    double anchorPosition = 0.0;
    double samplesPerSixteenth = 1.0;
    juce::int64 samplesSinceAnchor = 0;

    // How far ahead of the course the host's reports have lain, in samples, at
    // least and at most, since the course last took the host's position.
    double lowestReportOffset = 0.0;
    double highestReportOffset = 0.0;
    // What the host reported for the previous block: its tempo, in samples
    // per sixteenth, and its position.
    double lastReportedSamplesPerSixteenth = 0.0;
    std::optional<double> lastReported;
    // How far ahead of the course the host's reports have lain since the course last wrapped.
    double passLowestOffset = 0.0;
    double passHighestOffset = 0.0;

    // The furthest position blocks have played to since the last relocation or wrap.
    double playedUntil = 0.0;
    // The previous block ended on the sample where the host's loop restarts.
    bool loopRestartsAtNextBlock = false;
    // The course wrapped before the host did and went back to the host's
    // position: the host's wrap, and the jump of its sample position, are
    // still to come, at the latest when the course crosses the loop's start.
    bool courseWaitsForTheHostsWrap = false;

    // The previous block: its samples after the last wrap of the host's loop
    // (all of them when it did not wrap), whether it wrapped, its length, the
    // host's sample position and the course's position at its start.
    juce::int64 samplesSinceWrap = 0;
    bool wrapped = false;
    int previousNumSamples = 0;
    double previousStart = 0.0;
    std::optional<juce::int64> previousClock;
};
