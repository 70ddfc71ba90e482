#include "library/TransientDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr int firstBandLength = 256;
    constexpr int secondBandLength = 768;
    constexpr int thresholdFramesBefore = 50;
    constexpr int thresholdFramesAfter = 49;
    constexpr float thresholdFloor = 0.001f;
    constexpr int peakNeighbourhood = 2;
    constexpr int refinementRadius = 128;
    constexpr int velocityWindow = 256;
    constexpr float velocityGain = 5.0f;
    constexpr float deviationGuard = 0.0001f;
    constexpr int tracedPeaks = 5;

    /** The mean of the buffer's channels as one channel; a channel flagged as
        cleared adds nothing. */
    juce::AudioBuffer<float> mixToMono (const juce::AudioBuffer<float>& buffer)
    {
        const int numSamples = buffer.getNumSamples();
        const int numChannels = buffer.getNumChannels();
        juce::AudioBuffer<float> mono (1, numSamples);
        mono.clear();

        for (int channel = 0; channel < numChannels; ++channel)
            mono.addFrom (0, 0, buffer, channel, 0, numSamples, 1.0f / (float) numChannels);

        return mono;
    }

    float sumOfSquares (const float* x, int start, int length)
    {
        float sum = 0.0f;
        for (int k = start; k < start + length; ++k)
            sum += x[k] * x[k];
        return sum;
    }

    /** Each frame's three features look ahead of the frame start: a hit raises
        a feature when it enters that feature's window at its far end. */
    constexpr int featureWindowEnds[3] = { firstBandLength, firstBandLength + secondBandLength,
                                           TransientDetector::frameSize };

    /** The novelty curve: for every frame the sum of the rises of its features
        over the previous frame, and where in the frame the signal that raised
        the largest of them entered. */
    struct Novelty
    {
        std::vector<float> flux;
        std::vector<int> entryOffset;
    };

    Novelty computeNovelty (const float* x, int numFrames)
    {
        Novelty novelty { std::vector<float> ((size_t) numFrames, 0.0f),
                          std::vector<int> ((size_t) numFrames, featureWindowEnds[0]) };
        float previous[3] = {};

        for (int frame = 0; frame < numFrames; ++frame)
        {
            const int start = frame * TransientDetector::hopSize;

            float differenceSum = 0.0f;
            for (int k = start + 1; k < start + TransientDetector::frameSize; ++k)
            {
                const float difference = x[k] - x[k - 1];
                differenceSum += difference * difference;
            }

            const float features[3] = {
                std::sqrt (sumOfSquares (x, start, firstBandLength)),
                std::sqrt (sumOfSquares (x, start + firstBandLength, secondBandLength)),
                std::sqrt (differenceSum / (float) TransientDetector::frameSize)
            };

            if (frame > 0)
            {
                float largestRise = 0.0f;
                for (int f = 0; f < 3; ++f)
                {
                    const float rise = std::max (0.0f, features[f] - previous[f]);
                    novelty.flux[(size_t) frame] += rise;
                    if (rise > largestRise)
                    {
                        largestRise = rise;
                        novelty.entryOffset[(size_t) frame] = featureWindowEnds[f] - TransientDetector::hopSize / 2;
                    }
                }
            }

            std::copy (std::begin (features), std::end (features), std::begin (previous));
        }

        return novelty;
    }

    struct LocalStatistics
    {
        std::vector<float> mean, deviation;
    };

    /** Mean and population standard deviation of the curve around every frame. */
    LocalStatistics computeLocalStatistics (const std::vector<float>& curve)
    {
        const int numFrames = (int) curve.size();
        LocalStatistics stats { std::vector<float> (curve.size()), std::vector<float> (curve.size()) };

        for (int j = 0; j < numFrames; ++j)
        {
            const int first = std::max (0, j - thresholdFramesBefore);
            const int last = std::min (j + thresholdFramesAfter, numFrames - 1);
            const float count = (float) (last - first + 1);

            float sum = 0.0f;
            for (int k = first; k <= last; ++k)
                sum += curve[(size_t) k];
            const float mean = sum / count;

            float squares = 0.0f;
            for (int k = first; k <= last; ++k)
                squares += (curve[(size_t) k] - mean) * (curve[(size_t) k] - mean);

            stats.mean[(size_t) j] = mean;
            stats.deviation[(size_t) j] = std::sqrt (squares / count);
        }

        return stats;
    }

    /** A frame is a peak when it rises strictly above the two frames before it
        and is not below the two after it. The median filter turns a one-frame
        spike of the curve into a two-frame plateau, so the first frame of a
        plateau has to count as the peak. */
    bool isPeak (const std::vector<float>& curve, int j)
    {
        const float v = curve[(size_t) j];
        for (int offset = 1; offset <= peakNeighbourhood; ++offset)
            if (! (v > curve[(size_t) (j - offset)] && v >= curve[(size_t) (j + offset)]))
                return false;
        return true;
    }

    /** The loudest sample near the point where the hit entered the frame; that
        point itself when its neighbourhood is silent. */
    juce::int64 refinePosition (const float* x, int numSamples, int entryPoint)
    {
        int best = entryPoint;
        float bestLevel = 0.0f;
        const int end = std::min (entryPoint + refinementRadius, numSamples - 1);

        for (int k = std::max (0, entryPoint - refinementRadius); k < end; ++k)
        {
            if (std::abs (x[k]) > bestLevel)
            {
                bestLevel = std::abs (x[k]);
                best = k;
            }
        }

        return best;
    }

    /** True when the position lies closer than the gap to an accepted onset. */
    bool isWithinGap (const std::vector<TransientDetector::Onset>& onsets, juce::int64 position, juce::int64 gap)
    {
        return std::any_of (onsets.begin(), onsets.end(),
                            [=] (const auto& onset) { return std::abs (onset.sample - position) < gap; });
    }

    /** Loudness of the window starting at the onset; a window cut short by
        the end of the signal still divides by its full length. */
    float velocityAt (const float* x, int numSamples, juce::int64 position)
    {
        const int start = (int) position;
        const int length = std::min (velocityWindow, numSamples - start);
        const float rms = std::sqrt (sumOfSquares (x, start, length) / (float) velocityWindow);
        return juce::jlimit (0.1f, 1.0f, velocityGain * rms);
    }
}

std::vector<TransientDetector::Onset> TransientDetector::detectOnsets (const juce::AudioBuffer<float>& buffer,
                                                                      double sampleRate) const
{
    std::vector<Onset> onsets;
    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0)
        return onsets;

    const auto mono = mixToMono (buffer);
    const float* x = mono.getReadPointer (0);

    std::printf ("TransientDetector: Analyzing %d samples at %.0f Hz (sensitivity=%.2f)\n",
                 numSamples, sampleRate, (double) sensitivity);
    const int numFrames = std::max (0, (numSamples - frameSize) / hopSize);
    std::printf ("  Frame analysis: hopSize=%d (%.2fms), frameSize=%d, numFrames=%d\n",
                 hopSize, hopSize / sampleRate * 1000.0, frameSize, numFrames);
    std::fflush (stdout);

    const auto novelty = computeNovelty (x, numFrames);
    const auto curve = medianFilter (novelty.flux);
    const auto stats = computeLocalStatistics (curve);

    const float stdDevMult = 1.0f - sensitivity + 1.5f;
    const int minGapFrames = (int) (minGapMs / 1000.0 * sampleRate / hopSize);
    std::printf ("  Peak picking: stdDevMult=%.2f, minGap=%d frames (%.1fms)\n",
                 (double) stdDevMult, minGapFrames, minGapFrames * hopSize / sampleRate * 1000.0);

    // The gap is measured between the onsets' positions: one hit raises
    // several frames (as it enters each feature's window), and all of them
    // lead to the same hit. Two onsets never share a position.
    const auto minGapSamples = std::max ((juce::int64) 1, (juce::int64) minGapFrames * hopSize);
    for (int j = peakNeighbourhood; j < numFrames - peakNeighbourhood; ++j)
    {
        if (! isPeak (curve, j))
            continue;

        const float value = curve[(size_t) j];
        const float mean = stats.mean[(size_t) j];
        const float deviation = stats.deviation[(size_t) j];
        const float threshold = std::max (thresholdFloor, mean + deviation * stdDevMult);
        if (! (value > threshold))
            continue;

        const auto position = refinePosition (x, numSamples, j * hopSize + novelty.entryOffset[(size_t) j]);
        if (isWithinGap (onsets, position, minGapSamples))
            continue;

        Onset onset;
        onset.sample = position;
        onset.velocity = velocityAt (x, numSamples, onset.sample);
        onset.confidence = juce::jlimit (0.0f, 1.0f, (value - mean) / (deviation + deviationGuard) / stdDevMult);

        if (onsets.size() < (size_t) tracedPeaks)
            std::printf ("    Peak %d: sample=%lld (%.3fs), vel=%.3f, conf=%.3f, flux=%.4f, thresh=%.4f\n",
                         (int) onsets.size(), (long long) onset.sample, (double) onset.sample / sampleRate,
                         (double) onset.velocity, (double) onset.confidence, (double) value, (double) threshold);

        onsets.push_back (onset);
    }

    std::printf ("TransientDetector: Detected %zu onsets from %d samples\n", onsets.size(), numSamples);
    std::fflush (stdout);
    return onsets;
}

void TransientDetector::setSensitivity (float newSensitivity)
{
    sensitivity = juce::jlimit (0.0f, 1.0f, newSensitivity);
}

void TransientDetector::setMinGapMs (float newMinGapMs)
{
    minGapMs = std::max (1.0f, newMinGapMs);
}

std::vector<float> TransientDetector::medianFilter (const std::vector<float>& values)
{
    const int size = (int) values.size();
    std::vector<float> filtered (values.size());

    for (int i = 0; i < size; ++i)
    {
        const int first = std::max (0, i - 1);
        const int count = std::min (i + 1, size - 1) - first + 1;
        float window[3];
        std::copy_n (values.begin() + first, count, window);
        std::sort (window, window + count);
        filtered[(size_t) i] = window[count / 2];
    }

    return filtered;
}
