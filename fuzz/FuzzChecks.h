#pragma once

#include <JuceHeader.h>

#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fuzzchecks
{
    /** Stops the fuzzer with a message when an invariant does not hold. */
    inline void require (bool condition, const char* target, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "%s: %s\n", target, what);
            std::abort();
        }
    }

    /** A finite value within lowest..highest. */
    inline bool within (float value, float lowest, float highest)
    {
        return std::isfinite (value) && value >= lowest && value <= highest;
    }

    /** Which channel and note pairs sound, followed from block to block. */
    class SoundingNotes
    {
    public:
        explicit SoundingNotes (const char* fuzzTarget) : target (fuzzTarget) {}

        /** Checks one block's events and follows its note-ons and note-offs. */
        void follow (const juce::MidiBuffer& buffer, int numSamples)
        {
            for (const auto metadata : buffer)
            {
                require (metadata.samplePosition >= 0 && metadata.samplePosition < numSamples, target,
                         "event outside its block");

                const auto message = metadata.getMessage();
                const auto key = (size_t) ((message.getChannel() - 1) * 128 + message.getNoteNumber());
                if (message.isNoteOn())
                {
                    require (message.getVelocity() >= 1 && message.getVelocity() <= 127, target,
                             "note-on velocity outside 1..127");
                    require (! sounding[key], target, "note-on of a note that still sounds");
                    sounding[key] = true;
                }
                else if (message.isNoteOff())
                {
                    require (sounding[key], target, "note-off of a note that does not sound");
                    sounding[key] = false;
                }
            }
        }

        bool any() const { return sounding.any(); }

    private:
        const char* target;
        std::bitset<16 * 128> sounding;
    };
}
