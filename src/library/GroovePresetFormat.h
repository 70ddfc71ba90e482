#pragma once

#include <JuceHeader.h>

#include "model/GroupedBlock.h"

#include <memory>
#include <vector>

class GrooveTemplate;

/** The ".groove" preset file: one groove template as an XML document whose root
    is "GroovePreset" (version "2.0") with the children "Timing" (one "Step" per
    step), "Parameters" and, when the groove has grouped blocks, "GroupedBlocks"
    (one "Group" per block).

    Files are written with JUCE's default XML text format (UTF-8 declaration,
    two-space indentation, attributes wrapped after 60 characters, CR LF line
    ends) through a temporary file that then replaces the target, so a target
    is replaced whole or not at all. Real numbers are the template's floats
    widened to double and written exactly; whole numbers are plain decimals.

    Reading never trusts the file: every number is kept within the range the
    groove allows, steps and grouped blocks outside the groove are dropped, and
    a missing or unusable value takes its default. Everything here runs on the
    message thread; a template's lock is held for one value at a time. */
namespace GroovePresetFormat
{
    /** The file extension of preset files, with its dot. */
    inline constexpr const char* fileExtension = ".groove";

    /** The "author" of the documents a user save writes, and of no others. */
    inline constexpr const char* userAuthor = "User";

    /** The name a user save gives a groove: the name given, "Untitled" when
        it is empty. */
    juce::String userPresetName (const juce::String& name);

    /** The library key of a groove the user saved: category + " - " + its
        userPresetName. The save keys its library copy so, and the preset
        store keys the file it finds (author userAuthor) so, so that it is one
        groove in every session. */
    juce::String libraryKey (const juce::String& name, const juce::String& category);

    /** The document the factory installation writes: the template's own name,
        its category ("User Creations" when empty), its active step count, and
        the member steps of each grouped block. */
    std::unique_ptr<juce::XmlElement> createFactoryDocument (const GrooveTemplate& groove);

    /** The document a user save writes: the given name and category (used as
        they are, also when empty), the author userAuthor, every step active, and
        grouped blocks without their member steps. */
    std::unique_ptr<juce::XmlElement> createUserDocument (const GrooveTemplate& groove,
                                                          const juce::String& name,
                                                          const juce::String& category);

    /** Writes a document to the file, replacing it; the folder must exist.
        Returns true when the file was written. */
    bool writeDocument (const juce::XmlElement& document, const juce::File& file);

    /** Parses a preset document. Returns null unless the text is valid UTF-8
        and well-formed XML whose root element is named exactly "GroovePreset".
        Documents that declare a document type are refused: preset files never
        have one, and its entities can pull other files into the groove or
        recurse without end. */
    std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text);

    /** parseDocument on the whole content of a file. */
    std::unique_ptr<juce::XmlElement> readDocumentFile (const juce::File& file);

    /** A "GroupedBlocks" element holding one "Group" per block, in order, each
        with its member steps ("Steps") when asked: what the documents write,
        for anything else that keeps blocks the same way (the host state). */
    std::unique_ptr<juce::XmlElement> createGroupedBlocksElement (const std::vector<GroupedBlock>& blocks,
                                                                   bool withMemberSteps);
    /** The blocks of a "GroupedBlocks" element for a groove of totalSteps
        steps, in document order, every field within its editing range; a
        group whose steps do not lie inside the groove is left out. */
    std::vector<GroupedBlock> readGroupedBlocksElement (const juce::XmlElement& groupedBlocks, int totalSteps);

    /** Reads a parsed preset document into the target, which is first reset
        to its default pattern. presetName stands in for a missing "name"
        attribute and fallbackCategory for a missing "category". Missing
        elements and attributes keep their defaults; nothing fails. */
    void readDocument (const juce::XmlElement& document, GrooveTemplate& target,
                       const juce::String& presetName, const juce::String& fallbackCategory);
}
