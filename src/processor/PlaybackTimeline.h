#pragma once

#include <JuceHeader.h>

#include "model/PlaybackSpan.h"

#include <optional>

/** Where playback stands on the host's timeline from one audio block to the
    next. Each block plays from the host's song position and at the host's
    tempo as they stand at its first sample, and plays the notes due from where
    the previous block stopped playing: no error of one block carries into the
    next, a note that sounded never sounds again and none is skipped, however
    the host rounds or jitters the position it reports, ramps or changes its
    tempo, or wraps its loop inside a block.

    The rule, for each playing block after the first. Expected is where the
    previous block ended at the tempo it played with; had the tempo changed
    anywhere in it (the host reports a new one now), the host may have moved on
    as far as the previous block's last stretch at the new tempo instead. Hosts
    ramp or jump their tempo between those two, so the course runs between
    expected and that other end:
    - the block continues the previous one when the host's position lies within
      the tolerance of the course and, when the host gave its sample position
      for both blocks, that sample position also moved on by the previous
      block's length within the tolerance, or by that less the loop's length (a
      host's sample position may jump back with its loop; not checked right
      after a wrap of the course or the host, nor when the host's previous
      report lay before the seam the course had passed). It then starts at the
      host's position brought onto the course: at expected itself while the
      tempo holds, so rounding and jitter never show, and following the host's
      tempo map when it moves. Rounding and jitter are errors in time: when the
      tempo changes, the course keeps the offset the host's reports have shown
      from it (the middle of their spread since it last took the host's
      position) as so many samples, not as so many sixteenths, which at a much
      slower tempo would span more samples than the tolerance and part the
      course from every report after. Notes up to the furthest point any block
      since the last relocation or wrap played to have sounded (a block that
      starts behind it, after the tempo fell, does not play them again); notes
      between that point and a start further on sound on the block's first
      sample;
    - at the seam of the host's loop the course and the host wrap on samples
      of their own, up to the tolerance apart: a course within the tolerance
      of the loop's end with the host's position a loop's length before it
      (the host wrapped first), or a course within the tolerance past the
      loop's start with the host's position a loop's length after it (the
      course wrapped first), is the same pass continuing;
    - otherwise it is a relocation: the block starts at the host's position,
      and the caller ends the notes still sounding.
    A block for which the host gives no song position continues the previous
    one (the first starts at 0).

    While the host reports a usable loop, a block plays no note from the
    loop's end on: one that reaches the end plays up to it, then from the
    loop's start on the sample the loop restarts (the first at or after its
    end); notes sounding there end there. When that sample is the next
    block's first (the end lies in the block's last sample, or on its end, as
    with hosts that cut their blocks there), the next block starts the pass,
    and one that starts on the loop's end starts at the loop's start. Loop
    points that are not finite, lie beyond maxLoopPosition, or make a loop
    shorter than a sample count as no loop.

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
    static std::optional<juce::int64> sampleClock (const std::optional<juce::int64>& timeInSamples,
                                                   const std::optional<double>& reported) noexcept;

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
                                  std::optional<double> hostsNextPass) noexcept;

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
