#pragma once

#include <JuceHeader.h>

namespace swingloom::test
{
    /** Adds to every channel the reverb of a feedback network of eight delay
        lines (25 to 70 ms long, mixed through a Householder matrix) whose
        tail decays by 60 dB in `tailSeconds`, `wetDecibels` relative to the
        dry signal: an impulse's reverb carries that much of the impulse's
        energy. The buffer grows by the tail. Its early echoes are sparse and
        its low modes beat, as an artificial room's do. */
    void addDelayLineReverb (juce::AudioBuffer<float>& audio, double sampleRate, double tailSeconds, double wetDecibels);
}
