#pragma once

#include <JuceHeader.h>

#include <vector>

/** Finds the onsets (drum hits) in a stretch of audio.

    Works in the time domain. The signal is split into three frequency bands
    (low: kicks; middle: the body of snares; high: hats and the snap of every
    attack). Every 64 samples a frame of 2048 samples is centred, and each of
    its three features is the rise of a band's power from the half frame
    before the frame's point to the stretch just after it, as a log ratio, so a
    quiet hit counts as much as a loud one and a decaying tail never rises. The
    features' sum is the novelty curve; a width-3 median removes single-frame
    spikes, and peaks of the curve that stand out of their slope and exceed an
    adaptive threshold (the local median plus a multiple of the local spread,
    and never less than a floor that follows the sensitivity) become onsets.
    Each onset is placed on the sample near its frame where the signal rises
    most, and its velocity is read from the 256 samples from there.

    Each band's rises are measured from what counts as silence around the
    frame: a power 40 dB below the band's loudest within a second (the whole
    signal's, for the narrow low band), so a quiet hat is heard where only a
    kick is loud, and never less than 60 dB below the loudest stretch of the
    whole signal, so the ripple of a faded tail stays silent.

    A band's rise counts towards a hit only beyond the band's own ripple:
    5.75 times the upper quartile of its rises within a second (and, where
    the narrow low band ripples, at least 6.5 dB). A dry recording only
    decays between its hits, so nothing changes there; in a wet one the
    swells of a reverb's tail, which rise as far as a quiet hit, are set
    aside.

    The middle band's rises are measured over what the ring of the clearest
    hits still holds there, where that is more than the half frame before:
    the loudest the band has sounded since a hit's direct sound passed (once
    the band lies 17 dB under the hit), decayed at the rate the band's rings
    decay. A room's swells and echoes rise out of the dips of its tail as far
    as a quiet hit does, yet no further than the tail sounded a moment
    before; an open hat's or a crash's body lasts a tenth of a second and
    more, and a soft stroke a sixteenth after it rises over the dip before
    it as any hit does. A frame whose high band rises too (a stick's snap)
    keeps its rise over the half frame before.

    A soft hit under a louder one's ring rises little in the middle band the
    ring fills, so each frame is also judged by how well a fresh hit explains
    its change across the bands at once: the low band, the middle band split
    at 300, 600 and 1200 Hz, and the high band. The shapes of the file's
    clearest hits (each one's added power per band, up to four unlike
    shapes) are learnt from the novelty's own peaks; at every frame each
    shape's gain is fitted by least squares to the bands' rises over what
    they held, so a band full of ring predicts almost no rise and a quiet one
    a full one, and the fit scores the rises it predicts beyond a ring's
    swing less its residual. Where that score is the larger it is the
    frame's novelty, and the hit's start is sought within the longer window
    the fit reads on either side of the frame. A mode that beats or a tone
    that glides rises in one band and falls in the next, as no hit's shape
    does.

    The signal counts as sounding at its quietest before its start and after
    its end, so a hit on the first sample is found like any other. A sample
    that is not a finite number counts as silence.

    The detector keeps no state besides its two settings; every call works on
    its arguments alone. */
class TransientDetector
{
public:
    /** One detected onset. */
    struct Onset
    {
        juce::int64 sample = 0;  ///< position in the analysed signal, in samples from its start
        float velocity = 0.0f;   ///< 0.1 to 1, from the loudness of the 256 samples starting at the onset
        float confidence = 0.0f; ///< 0 to 1, from how far the novelty peak stands out of its neighbourhood
    };

    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 64;

    /** Returns the onsets of the buffer (the mean of its channels), in the
        order of their analysis frames. The sample rate places the bands'
        edges, converts the minimum gap to frames and appears in the trace. */
    std::vector<Onset> detectOnsets (const juce::AudioBuffer<float>& buffer, double sampleRate) const;

    /** 0 to 1 (held within that range); higher finds more onsets. */
    void setSensitivity (float newSensitivity);
    float getSensitivity() const noexcept { return sensitivity; }

    /** Smallest distance between the frames of two onsets, in milliseconds
        (held at 1 or more); of two closer onsets the earlier found is kept. */
    void setMinGapMs (float newMinGapMs);
    float getMinGapMs() const noexcept { return minGapMs; }

    /** Width-3 running median. At the two ends the window holds two values and
        the larger is taken; a one-value curve keeps its value. */
    static std::vector<float> medianFilter (const std::vector<float>& values);

private:
    float sensitivity = 0.5f;
    float minGapMs = 30.0f;
};
