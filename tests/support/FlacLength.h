#pragma once

#include <JuceHeader.h>

namespace swingloom::test
{
    /** Clears the total samples of a FLAC file's stream info, as an encoder
        writing to a pipe leaves it: the file then gives no length. */
    inline bool eraseFlacLength (const juce::File& file)
    {
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data) || data.getSize() < 26 || data.toString().substring (0, 4) != "fLaC")
            return false;
        auto* bytes = static_cast<unsigned char*> (data.getData());
        bytes[21] &= 0xf0; // the top 4 of its 36 bits share a byte with the bits per sample
        std::fill (bytes + 22, bytes + 26, (unsigned char) 0);
        return file.replaceWithData (data.getData(), data.getSize());
    }
}
