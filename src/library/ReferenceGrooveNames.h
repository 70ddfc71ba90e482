#pragma once

#include <JuceHeader.h>

/** How the embedded reference MIDI files are named as grooves. Both the
    factory preset installation and the template library name them alike, so
    that a reference groove replaces the factory preset made from its file. */
namespace ReferenceGrooveNames
{
    /** The groove name of a resource: without one leading "_" and cut before
        the last "_mid" ("_12BitClassic50_mid" gives "12BitClassic50"). */
    inline juce::String grooveNameOf (const juce::String& resourceName)
    {
        return (resourceName.startsWithChar ('_') ? resourceName.substring (1) : resourceName)
            .upToLastOccurrenceOf ("_mid", false, false);
    }

    /** The machine family of a groove, its category: the name without its
        trailing digits ("12BitClassic50" gives "12BitClassic"). */
    inline juce::String familyOf (const juce::String& grooveName)
    {
        return grooveName.trimCharactersAtEnd ("0123456789");
    }
}
