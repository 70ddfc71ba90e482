#pragma once

#include <JuceHeader.h>

#include <optional>

/** Where playback stands on the host's timeline from one audio block to the
    next. While the transport plays on, each block starts exactly where the
    previous one ended, so every step of every pass plays once and on its
    sample, however the host rounds or jitters the song position it reports.
    When the report leaves that course by more than the tolerance (a locate, a
    loop jumping back, a start elsewhere) playback follows the host at once,
    and the caller ends the notes still sounding.

    The rule, for each playing block after the first:
    - expected = where the previous block ended: its start plus its length at
      the tempo and rate it played with;
    - the block continues the previous one when the host's position lies within
      the tolerance of expected and, when the host gave its sample position for
      both blocks, that sample position also moved on by the previous block's
      length within the tolerance; the block then starts at expected and plays
      at the host's current tempo;
    - otherwise it is a relocation: the block starts at the host's position.
    A block for which the host gives no song position continues the previous
    one (the first starts at 0).

    Owned by the processor and used on the audio thread only: plain members, no
    lock, no allocation. */
class PlaybackTimeline
{
public:
    /** What the host reports at a block's first sample. */
    struct HostPosition
    {
        double bpm = 120.0;
        double sampleRate = 48000.0;
        std::optional<double> positionInSixteenths; // the song position (quarter notes × 4)
        std::optional<juce::int64> timeInSamples;   // the song position in samples
    };

    /** Where one block plays. */
    struct Block
    {
        double positionInSixteenths = 0.0; // at the block's first sample
        bool relocated = false;            // the host jumped: notes still sounding end now
    };

    /** How far the host's position may stray from where the previous block
        ended and still count as the same course. Hosts round the position they
        report (to 1/960 or 1/1920 of a beat, say) or let it jitter by a few
        milliseconds: two rounded reports differ by less than 1/960 of a beat,
        which is under 10 ms at every tempo above 6.25 BPM. A real relocation
        moves further: locates and loops land on the grid, and even a sixteenth
        note lasts longer than 10 ms at every tempo below 1500 BPM. */
    static constexpr double toleranceSeconds = 0.010;

    /** The next playing block, of numSamples samples: where it starts. Call it
        for every playing block, whether it renders notes or not. A tempo or
        rate that is not a finite positive number plays nothing: the block then
        starts at the host's position and the next one afresh. */
    Block advance (const HostPosition& host, int numSamples) noexcept;

    /** The transport stopped, or gave no position: the next playing block
        starts afresh at the host's position. */
    void stop() noexcept { following = false; }

private:
    void startAt (double position, double samplesPerSixteenthNow) noexcept;

    bool following = false;

    // The next block starts at anchorPosition + samplesSinceAnchor / samplesPerSixteenth:
    // counting whole samples from an anchor keeps positions exact over hours of play.
    double anchorPosition = 0.0;
    double samplesPerSixteenth = 1.0;
    juce::int64 samplesSinceAnchor = 0;

    // The host's sample position at the previous block, and that block's length.
    std::optional<juce::int64> previousTimeInSamples;
    int previousNumSamples = 0;
};
