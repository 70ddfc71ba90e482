#pragma once

#include <JuceHeader.h>

#include <vector>

/** Finds the onsets (drum hits) in a stretch of audio.

    Works in the time domain: overlapping frames of 2048 samples every 64
    samples are reduced to three features (the energy of the first 256 samples,
    of the following 768, and the high-frequency content of the whole frame).
    The frame-to-frame rises of those features form a novelty curve, a width-3
    median removes single-frame spikes, and peaks of the curve above an adaptive
    threshold (local mean plus a multiple of the local standard deviation)
    become onsets. Since a frame's features look ahead of its start, each onset
    is placed on the loudest sample near the point where the hit entered the
    feature that rose most, and its velocity is read from there.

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
        float confidence = 0.0f; ///< 0 to 1, from how far the novelty peak rises over its local threshold
    };

    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 64;

    /** Returns the onsets of the buffer (the mean of its channels), in the
        order of their analysis frames. The sample rate converts the minimum
        gap to frames and appears in the trace. */
    std::vector<Onset> detectOnsets (const juce::AudioBuffer<float>& buffer, double sampleRate) const;

    /** 0 to 1 (held within that range); higher finds more onsets. */
    void setSensitivity (float newSensitivity);
    float getSensitivity() const noexcept { return sensitivity; }

    /** Smallest distance between the positions of two onsets, in milliseconds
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
