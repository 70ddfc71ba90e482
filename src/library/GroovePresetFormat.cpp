#include "library/GroovePresetFormat.h"

#include "diagnostics/DeferredTrace.h"
#include "model/GrooveTemplate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
    constexpr const char* rootTag = "GroovePreset";

    // Values a reader uses when the file leaves them out.
    constexpr int defaultStepsPerBar = 16;
    constexpr int defaultBars = 1;
    constexpr float defaultStepDuration = 1.0f;
    constexpr float defaultSwing = 0.5f;
    constexpr float defaultVelocityDepth = 0.7f;
    constexpr float defaultMagnetism = 0.5f;
    constexpr int defaultActiveSteps = 16;

    enum class Writer
    {
        factory,
        user
    };

    //==============================================================================
    // Writing

    void setReal (juce::XmlElement& element, const char* attribute, float value)
    {
        element.setAttribute (attribute, static_cast<double> (value));
    }

    /** The values of a template that the writers read together, in one short
        hold of its lock; the steps are read one value at a time afterwards. */
    struct TemplateHeader
    {
        int numSteps, numBars, activeStepCount;
        float swingAmount, velocityAmount, beatMagnetism;
        Swingloom::TimingDivision timingDivision;
        std::vector<GroupedBlock> groupedBlocks;
    };

    TemplateHeader readHeader (const GrooveTemplate& groove)
    {
        const juce::ScopedLock sl (groove.getLock());
        return { groove.numSteps, groove.numBars, groove.activeStepCount,
                 groove.swingAmount, groove.velocityAmount, groove.beatMagnetism,
                 groove.timingDivision, groove.groupedBlocks };
    }

    void addTiming (juce::XmlElement& root, const GrooveTemplate& groove, const TemplateHeader& header)
    {
        const int totalSteps = header.numSteps * header.numBars;

        auto* timing = root.createNewChildElement ("Timing");
        timing->setAttribute ("numSteps", header.numSteps);
        timing->setAttribute ("numBars", header.numBars);
        timing->setAttribute ("totalSteps", totalSteps);
        // The grid the steps were made on: several divisions share a step count.
        timing->setAttribute ("timingDivision", static_cast<int> (header.timingDivision));

        // The getters answer 0, 0.8 and 0.5 for a step beyond the template's arrays.
        for (int index = 0; index < totalSteps; ++index)
        {
            auto* step = timing->createNewChildElement ("Step");
            step->setAttribute ("index", index);
            setReal (*step, "timing", groove.getStepTiming (index));
            setReal (*step, "velocity", groove.getStepVelocity (index));
            setReal (*step, "duration", groove.getStepDuration (index));
        }
    }

    void addParameters (juce::XmlElement& root, const TemplateHeader& header, int activeSteps)
    {
        auto* parameters = root.createNewChildElement ("Parameters");
        setReal (*parameters, "swingAmount", header.swingAmount);
        setReal (*parameters, "velocityDepth", header.velocityAmount);
        setReal (*parameters, "beatMagnetism", header.beatMagnetism);
        parameters->setAttribute ("activeSteps", activeSteps);
    }

    void addGroupedBlocks (juce::XmlElement& root, const TemplateHeader& header, Writer writer)
    {
        if (! header.groupedBlocks.empty())
            root.addChildElement (GroovePresetFormat::createGroupedBlocksElement (header.groupedBlocks,
                                                                                 writer == Writer::factory).release());
    }

    std::unique_ptr<juce::XmlElement> createDocument (const GrooveTemplate& groove, Writer writer,
                                                      const juce::String& name, const juce::String& category)
    {
        auto root = std::make_unique<juce::XmlElement> (rootTag);
        root->setAttribute ("version", "2.0");
        root->setAttribute ("name", name);
        root->setAttribute ("category", category);
        root->setAttribute ("description", groove.getDescription());
        if (writer == Writer::user)
            root->setAttribute ("author", GroovePresetFormat::userAuthor);

        const auto header = readHeader (groove);
        addTiming (*root, groove, header);
        // A user save makes every step of the groove active when it is loaded again.
        addParameters (*root, header, writer == Writer::factory ? header.activeStepCount
                                                                : header.numSteps * header.numBars);
        addGroupedBlocks (*root, header, writer);
        return root;
    }

    //==============================================================================
    // Reading

    // JUCE's XML parser trusts its input in ways a preset file must not be
    // able to exploit. Preset files are UTF-8, hold no processing instruction
    // but the XML declaration that opens them, declare no document type and use
    // only the predefined entities and character references, so refusing
    // everything else never refuses a preset.

    /** After the "&" of a reference: one of the five predefined entities, or
        a character reference to a Unicode scalar value that ends in ";". The
        parser steps past the end of the text after an unterminated "&#x", and
        reads an unknown entity's name as more XML. */
    bool isWellFormedReference (const char* text)
    {
        for (const auto* entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (std::strncmp (text, entity, std::strlen (entity)) == 0)
                return true;

        if (*text++ != '#')
            return false;

        const bool hexadecimal = *text == 'x';
        if (hexadecimal)
            ++text;

        constexpr int maxDigits = 7;
        juce::int64 codePoint = 0;
        int digits = 0;
        for (; *text != ';'; ++text, ++digits)
        {
            const int digit = hexadecimal ? juce::CharacterFunctions::getHexDigitValue (static_cast<unsigned char> (*text))
                                          : (*text >= '0' && *text <= '9' ? *text - '0' : -1);
            if (digit < 0 || digits == maxDigits)
                return false;
            codePoint = codePoint * (hexadecimal ? 16 : 10) + digit;
        }

        const bool isSurrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
        return digits > 0 && codePoint >= 1 && codePoint <= 0x10ffff && ! isSurrogate;
    }

    /** Whether the parser may be given the text. Besides the references
        above it cannot take broken UTF-8 (it steps over a sequence by its lead
        byte alone, past the end of the text), a document type (whose entities
        can pull other files in, or name each other and recurse until the stack
        overflows) and a processing instruction followed by text inside an
        element (it loops forever). */
    bool isSafeToParse (const char* text, size_t length)
    {
        if (! juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length)))
            return false;

        for (const char* ampersand = std::strchr (text, '&'); ampersand != nullptr; ampersand = std::strchr (ampersand + 1, '&'))
            if (! isWellFormedReference (ampersand + 1))
                return false;

        if (std::strstr (text, "<!DOCTYPE") != nullptr)
            return false;

        const char* instruction = std::strstr (text, "<?");
        if (instruction == nullptr)
            return true;

        const bool opensTheText = std::all_of (text, instruction, [] (char c) { return std::isspace (static_cast<unsigned char> (c)) != 0; });
        return opensTheText && std::strstr (instruction + 2, "<?") == nullptr;
    }

    /** A whole number the way the C library's atoi reads it (leading white
        space, an optional sign, then digits up to the first other character;
        no digits give 0), except that a number beyond the int range gives the
        nearest int instead of undefined behaviour. */
    int parseWholeNumber (const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        size_t i = 0;
        while (i < utf8.size() && std::isspace (static_cast<unsigned char> (utf8[i])))
            ++i;

        bool negative = false;
        if (i < utf8.size() && (utf8[i] == '-' || utf8[i] == '+'))
            negative = utf8[i++] == '-';

        constexpr juce::int64 limit = static_cast<juce::int64> (std::numeric_limits<int>::max()) + 1;
        juce::int64 magnitude = 0;
        for (; i < utf8.size() && utf8[i] >= '0' && utf8[i] <= '9'; ++i)
            magnitude = std::min (limit, magnitude * 10 + (utf8[i] - '0'));

        const auto value = negative ? -magnitude : magnitude;
        return static_cast<int> (juce::jlimit<juce::int64> (std::numeric_limits<int>::min(),
                                                            std::numeric_limits<int>::max(), value));
    }

    int readWhole (const juce::XmlElement& element, const char* attribute, int fallback)
    {
        return element.hasAttribute (attribute) ? parseWholeNumber (element.getStringAttribute (attribute))
                                                : fallback;
    }

    /** A real attribute as a float. Missing, infinite and not-a-number values
        give the fallback; finite values beyond the float range give the
        nearest float. */
    float readReal (const juce::XmlElement& element, const char* attribute, float fallback)
    {
        if (! element.hasAttribute (attribute))
            return fallback;

        const double value = element.getStringAttribute (attribute).getDoubleValue();
        if (! std::isfinite (value))
            return fallback;

        constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
        return static_cast<float> (juce::jlimit (-largest, largest, value));
    }

    float readReal (const juce::XmlElement& element, const char* attribute, float fallback, float lowest, float highest)
    {
        return juce::jlimit (lowest, highest, readReal (element, attribute, fallback));
    }

    int totalStepsOf (const GrooveTemplate& groove)
    {
        const juce::ScopedLock sl (groove.getLock());
        return groove.numSteps * groove.numBars;
    }

    void readTiming (const juce::XmlElement& timing, GrooveTemplate& target)
    {
        target.setStepsPerBar (readWhole (timing, "numSteps", defaultStepsPerBar));
        target.setNumBars (readWhole (timing, "numBars", defaultBars));

        const int storedDivision = readWhole (timing, "timingDivision", 0);
        int totalSteps;
        {
            const juce::ScopedLock sl (target.getLock());
            totalSteps = target.numSteps * target.numBars;
            // Set directly: setTimingDivision would resize the groove when no
            // division has this many steps per bar.
            target.timingDivision = Swingloom::divisionForStepsPerBar (storedDivision, target.numSteps);
        }

        for (auto* step : timing.getChildWithTagNameIterator ("Step"))
        {
            if (! step->hasAttribute ("index"))
                continue;

            const int index = parseWholeNumber (step->getStringAttribute ("index"));
            if (index < 0 || index >= totalSteps)
                continue;

            // The setters clamp: timing to ±0.45, velocity to 0..1, duration to 0.1..1.
            target.assignStepTiming (index, readReal (*step, "timing", 0.0f));
            target.assignStepVelocity (index, readReal (*step, "velocity", GrooveTemplate::defaultVelocity));
            target.setStepDuration (index, readReal (*step, "duration", defaultStepDuration));
        }

        printTrace ("  Loaded %d steps\n", totalSteps);
    }

    void readParameters (const juce::XmlElement& parameters, GrooveTemplate& target)
    {
        const float swing = readReal (parameters, "swingAmount", defaultSwing, 0.0f, 1.0f);
        const float depth = readReal (parameters, "velocityDepth", defaultVelocityDepth);
        const float magnetism = readReal (parameters, "beatMagnetism", defaultMagnetism);

        const auto store = [&target] (float GrooveTemplateData::*field, float value)
        {
            const juce::ScopedLock sl (target.getLock());
            target.*field = value;
        };
        store (&GrooveTemplateData::swingAmount, swing);
        store (&GrooveTemplateData::velocityAmount, depth);
        store (&GrooveTemplateData::beatMagnetism, magnetism);

        const int activeSteps = readWhole (parameters, "activeSteps", defaultActiveSteps);
        target.setActiveStepCount (activeSteps);
        printTrace ("  Parameters: swing=%.2f, velDepth=%.2f, magnetism=%.2f, activeSteps=%d\n",
                     static_cast<double> (swing), static_cast<double> (depth), static_cast<double> (magnetism),
                     activeSteps);
    }

    void readSampleAccurate (const juce::XmlElement& sampleAccurate)
    {
        // Carried by some files; the groove does not use it.
        if (sampleAccurate.getBoolAttribute ("enabled"))
            printTrace ("  Sample-accurate preset (delay: %d samples)\n", readWhole (sampleAccurate, "delayInSamples", 0));
    }

    /** An id for a block whose file gives none: the wall-clock time in
        milliseconds, wrapped to 32 bits. */
    int idFromClock()
    {
        return static_cast<int> (static_cast<juce::uint32> (juce::Time::currentTimeMillis()));
    }

    /** Reads one group into a block with every field within its editing range.
        Returns false for a group whose steps do not lie inside the groove. */
    bool readGroup (const juce::XmlElement& group, int totalSteps, GroupedBlock& block)
    {
        block.startStep = readWhole (group, "startStep", 0);
        block.endStep = readWhole (group, "endStep", 0);
        block.subdivisions = juce::jlimit (1, GroupedBlock::maxSubdivisions, readWhole (group, "subdivisions", 8));
        block.tension = readReal (group, "tension", 0.0f, -1.0f, 1.0f);
        block.rotation = readReal (group, "rotation", 0.0f, 0.0f, 1.0f);
        block.velocity = readReal (group, "velocity", 0.7f, 0.0f, 1.0f);
        block.gate = readReal (group, "gate", 100.0f, 10.0f, 100.0f);
        block.fade = readReal (group, "fade", 0.0f, -100.0f, 100.0f);
        block.envelopeType = juce::jlimit (static_cast<int> (Linear), static_cast<int> (Power),
                                           readWhole (group, "envelopeType", Linear));
        block.id = group.hasAttribute ("id") ? readWhole (group, "id", 0) : idFromClock();

        if (block.startStep < 0 || block.endStep < block.startStep || block.endStep >= totalSteps)
            return false;

        if (auto* steps = group.getChildByName ("Steps"))
        {
            for (auto* step : steps->getChildWithTagNameIterator ("Step"))
            {
                if (! step->hasAttribute ("index"))
                    continue;

                const int index = parseWholeNumber (step->getStringAttribute ("index"));
                if (index >= 0 && index < totalSteps)
                    block.stepIndices.push_back (index);
            }
        }
        else
        {
            for (int index = block.startStep; index <= block.endStep; ++index)
                block.stepIndices.push_back (index);
        }
        return true;
    }

    void readGroupedBlocks (const juce::XmlElement& groupedBlocks, GrooveTemplate& target)
    {
        target.clearGroupedBlocks();
        const auto blocks = GroovePresetFormat::readGroupedBlocksElement (groupedBlocks, totalStepsOf (target));

        // The template refuses a block that overlaps one it already holds; the group still counts as read.
        for (const auto& block : blocks)
        {
            target.addGroupedBlock (block);
            printTrace ("    Loaded grouped block %d: steps %d-%d, %d subdivisions, tension=%.2f, rotation=%.2f\n",
                         block.id, block.startStep, block.endStep, block.subdivisions,
                         static_cast<double> (block.tension), static_cast<double> (block.rotation));
        }

        if (! blocks.empty())
            printTrace ("  Loaded %d grouped blocks\n", static_cast<int> (blocks.size()));
    }
}

//==============================================================================
std::unique_ptr<juce::XmlElement> GroovePresetFormat::createGroupedBlocksElement (const std::vector<GroupedBlock>& blocks,
                                                                                 bool withMemberSteps)
{
    auto element = std::make_unique<juce::XmlElement> ("GroupedBlocks");
    for (const auto& block : blocks)
    {
        auto* group = element->createNewChildElement ("Group");
        group->setAttribute ("id", block.id);
        group->setAttribute ("startStep", block.startStep);
        group->setAttribute ("endStep", block.endStep);
        group->setAttribute ("subdivisions", block.subdivisions);
        setReal (*group, "tension", block.tension);
        setReal (*group, "rotation", block.rotation);
        setReal (*group, "velocity", block.velocity);
        setReal (*group, "gate", block.gate);
        setReal (*group, "fade", block.fade);
        group->setAttribute ("envelopeType", block.envelopeType);

        if (withMemberSteps && ! block.stepIndices.empty())
        {
            auto* steps = group->createNewChildElement ("Steps");
            for (const int index : block.stepIndices)
                steps->createNewChildElement ("Step")->setAttribute ("index", index);
        }
    }
    return element;
}

std::vector<GroupedBlock> GroovePresetFormat::readGroupedBlocksElement (const juce::XmlElement& groupedBlocks,
                                                                       int totalSteps)
{
    std::vector<GroupedBlock> blocks;
    for (auto* group : groupedBlocks.getChildWithTagNameIterator ("Group"))
    {
        GroupedBlock block;
        if (readGroup (*group, totalSteps, block))
            blocks.push_back (block);
        else
            printTrace ("    Skipped grouped block %d: steps %d-%d lie outside the groove's %d steps\n",
                         block.id, block.startStep, block.endStep, totalSteps);
    }
    return blocks;
}

//==============================================================================
juce::String GroovePresetFormat::userPresetName (const juce::String& name)
{
    return name.isEmpty() ? juce::String ("Untitled") : name;
}

juce::String GroovePresetFormat::libraryKey (const juce::String& name, const juce::String& category)
{
    return category + " - " + userPresetName (name);
}

std::unique_ptr<juce::XmlElement> GroovePresetFormat::createFactoryDocument (const GrooveTemplate& groove)
{
    return createDocument (groove, Writer::factory, groove.getName(), groove.getCategory());
}

std::unique_ptr<juce::XmlElement> GroovePresetFormat::createUserDocument (const GrooveTemplate& groove,
                                                                          const juce::String& name,
                                                                          const juce::String& category)
{
    return createDocument (groove, Writer::user, name, category);
}

bool GroovePresetFormat::writeDocument (const juce::XmlElement& document, const juce::File& file)
{
    return document.writeTo (file, juce::XmlElement::TextFormat());
}

std::unique_ptr<juce::XmlElement> GroovePresetFormat::parseDocument (const juce::String& text)
{
    // The text ends at its first NUL: what follows is neither checked nor parsed.
    const auto* bytes = text.toRawUTF8();
    const auto length = std::strlen (bytes);
    if (! isSafeToParse (bytes, length))
        return nullptr;

    auto root = juce::XmlDocument::parse (juce::String::fromUTF8 (bytes, static_cast<int> (length)));
    if (root == nullptr || root->getTagName() != rootTag)
        return nullptr;
    return root;
}

std::unique_ptr<juce::XmlElement> GroovePresetFormat::readDocumentFile (const juce::File& file)
{
    return parseDocument (file.loadFileAsString());
}

void GroovePresetFormat::readDocument (const juce::XmlElement& document, GrooveTemplate& target,
                                       const juce::String& presetName, const juce::String& fallbackCategory)
{
    printTrace ("Loading preset: %s\n", presetName.toRawUTF8());
    target.initDefaultPattern();

    target.setName (document.getStringAttribute ("name", presetName));
    target.setCategory (document.getStringAttribute ("category", fallbackCategory));
    target.setDescription (document.getStringAttribute ("description"));

    // Child elements are found regardless of case, the first of a kind counting.
    if (auto* timing = document.getChildByName ("Timing"))
        readTiming (*timing, target);

    if (auto* parameters = document.getChildByName ("Parameters"))
        readParameters (*parameters, target);

    if (auto* sampleAccurate = document.getChildByName ("SampleAccurate"))
        readSampleAccurate (*sampleAccurate);

    if (auto* groupedBlocks = document.getChildByName ("GroupedBlocks"))
        readGroupedBlocks (*groupedBlocks, target);

    printTrace ("  Preset loaded successfully\n");
}
