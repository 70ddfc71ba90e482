#pragma once

#include <JuceHeader.h>

/** What changed, as the processor tells the editor window and its main panel. */
enum GrooveChangeType : int
{
    TemplateChanged = 0,       // a template was copied out of the library or loaded into the live groove
    PatternModified = 4,       // the live groove's steps or live parameters changed
    LibraryChanged = 5,        // the template library's content changed
    MidiImported = 7,          // a MIDI file was imported into the library
    TimingParadigmChanged = 9  // the timing division changed
};

/** One change code, handed straight to the editor window's message handler.
    It is built on the sender's stack and never posted to a message queue, so
    the handler must not keep a reference to it. */
class GrooveChangeMessage : public juce::Message
{
public:
    explicit GrooveChangeMessage (int type) noexcept : changeType (type) {}
    ~GrooveChangeMessage() override = default;

    const int changeType;
};
