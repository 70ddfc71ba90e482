#pragma once

#include <JuceHeader.h>

/** The reference MIDI files compiled into the plug-in (src/library/resources),
    looked up by resource name: the file name with the dot turned into "_" and a
    leading "_" when it starts with a digit ("12BitClassic50.mid" is
    "_12BitClassic50_mid"). The data is constant and lives as long as the
    program; looking it up touches no file and allocates nothing. */
namespace BinaryData
{
    /** Number of embedded reference MIDI files. */
    constexpr int namedResourceListSize = 71;

    /** The resource names, grouped by machine family, in the fixed order in
        which the template library and the factory presets load them. */
    extern const char* const* const namedResourceList;

    /** Returns the bytes of the resource with exactly this name (case-sensitive)
        and stores their count in dataSizeInBytes; for any other name, an empty
        name or a null pointer returns nullptr and stores 0. */
    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
}
