/*
 * Checks the embedded reference MIDI files against a hand-written table of what each machine
 * family's files must hold. allReferenceFiles expands that table into one ReferenceFile per file,
 * deriving its base name, resource name and expected track name, and every test walks the list in
 * the same order. The first tests compare the list with the resource index and with exact-name
 * lookup, then rerun the external generator and compare its output byte for byte. The
 * parameterised suite reads each file's header by hand and through juce::MidiFile, then checks its
 * 64 notes one by one.
 */
#include "library/BinaryData.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
    // What each machine family's reference files must hold, written out from the
    // description of the files rather than from the generator.
    struct FamilyDescription
    {
        std::string name;
        std::vector<int> numbers;           // the numbers in the file names, in order
        std::vector<int> offBeatDelays;     // most frequent off-beat delay per file, in ticks
        // Exact byte count of every file in the family; the header test asserts it before reading
        // any fixed offset.
        int fileSize;
        // The header's division, which also gives the sixteenth used below: 96 / 4 = 24 ticks, 960
        // / 4 = 240.
        int ticksPerQuarter;
        // Note number carried by every note-on and note-off in the family.
        int key;
        int minNoteLength, maxNoteLength;   // ticks
        // Velocity of every note-off; 0 for ModernSeq, 64 elsewhere.
        int releaseVelocity;
        // When true the track name is followed by two time-signature events, so the notes start at
        // event 3 instead of event 1.
        bool hasTimeSignature;
        // How early an even note after the first may start; the first note must sit exactly on
        // tick 0.
        int maxOnBeatEarliness;             // ticks
        bool steadyOffBeats;                // every off-beat note has exactly the delay
        bool trackNamesRunConsecutively;    // track names count up from the first number
    };

    // One row per family: the name, the file numbers, one off-beat delay per number (the two
    // vectors are read at the same index, so they must be equally long), then the remaining fields
    // in declaration order. The rows hold 18 + 18 + 9 + 5 + 10 + 6 + 5 = 71 files, the count the
    // resource-list test asserts.
    const std::vector<FamilyDescription> families {
        { "12BitClassic", { 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67 },
          { -1, -1, 0, 0, 1, 1, 2, 2, 3, 4, 4, 4, 5, 5, 6, 6, 7, 7 },
          572, 96, 36, 6, 6, 64, true, 1, false, false },
        { "90sSampler", { 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67 },
          { 0, -1, 0, 0, 1, 1, 2, 2, 4, 3, 4, 5, 6, 5, 6, 7, 8, 8 },
          570, 96, 36, 12, 13, 64, true, 1, false, false },
        { "AnalogDrumBox", { 50, 52, 54, 56, 58, 60, 62, 65, 67 },
          { 0, 0, 2, 2, 3, 5, 5, 6, 8 },
          573, 96, 36, 6, 6, 64, true, 1, false, true },
        { "ClassicSeq", { 1, 2, 3, 4, 5 },
          { -1, 1, 3, 5, 7 },
          569, 96, 36, 6, 6, 64, true, 1, true, false },
        { "ModernSeq", { 50, 51, 52, 53, 54, 55, 56, 57, 58, 59 },
          { -4, -4, -4, 7, 16, 16, 26, 26, 36, 36 },
          616, 960, 29, 48, 48, 0, false, 5, false, false },
        { "NuclearDrumMachine", { 1, 2, 3, 4, 5, 6 },
          { 0, 1, 4, 5, 7, 9 },
          577, 96, 36, 6, 6, 64, true, 1, false, false },
        { "VintageSampler", { 50, 54, 58, 62, 67 },
          { -1, 1, 3, 5, 7 },
          574, 96, 36, 6, 6, 64, true, 1, true, true },
    };

    struct ReferenceFile
    {
        // Points into the static families table, so the pointer stays valid for the whole test
        // run.
        const FamilyDescription* family;
        std::string baseName;       // "12BitClassic50"
        std::string resourceName;   // "_12BitClassic50_mid"
        std::string trackName;
        // The family's offBeatDelays entry at this file's index.
        int offBeatDelay;
    };

    // Names the file in test names and failure messages.
    void PrintTo (const ReferenceFile& file, std::ostream* out) { *out << file.resourceName; }

    std::vector<ReferenceFile> allReferenceFiles()
    {
        std::vector<ReferenceFile> files;

        for (const auto& family : families)
        {
            for (size_t i = 0; i < family.numbers.size(); ++i)
            {
                const auto baseName = family.name + std::to_string (family.numbers[i]);
                // With consecutive track names the number comes from the index, not from the file:
                // VintageSampler58 is the third file, so its track is named VintageSampler52.
                const auto trackNumber = family.trackNamesRunConsecutively ? family.numbers.front() + (int) i
                                                                           : family.numbers[i];
                // Resource names starting with a digit get a leading underscore: 12BitClassic50
                // becomes _12BitClassic50_mid, while ClassicSeq1 becomes ClassicSeq1_mid.
                const auto prefix = juce::CharacterFunctions::isDigit (baseName[0]) ? "_" : "";

                files.push_back ({ &family, baseName, prefix + baseName + "_mid",
                                   family.name + std::to_string (trackNumber), family.offBeatDelays[i] });
            }
        }

        return files;
    }

    juce::MemoryBlock embeddedBytes (const std::string& resourceName)
    {
        int size = 0;
        const char* data = BinaryData::getNamedResource (resourceName.c_str(), size);
        // An unknown name yields an empty block, so a missing resource fails as a size or content
        // mismatch in the tests.
        return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
    }

    // Reads numBytes bytes from offset as one big-endian integer, most significant byte first:
    // 0x00 0x60 reads as 96. Callers keep offset + numBytes within the block.
    int readBigEndian (const juce::MemoryBlock& bytes, size_t offset, int numBytes)
    {
        int value = 0;

        for (int i = 0; i < numBytes; ++i)
            value = (value << 8) | (juce::uint8) bytes[offset + (size_t) i];

        return value;
    }
}

TEST (ReferenceMidiFiles, NamedResourceListHoldsTheFilesInFamilyOrder)
{
    std::vector<std::string> expected;

    for (const auto& file : allReferenceFiles())
        expected.push_back (file.resourceName);

    // Copies the generated name list in its own order, so the comparison below checks order as
    // well as membership.
    std::vector<std::string> listed (BinaryData::namedResourceList,
                                     BinaryData::namedResourceList + BinaryData::namedResourceListSize);

    // Asserted first so that a wrong table stops here with a plain count before the element-wise
    // comparison.
    ASSERT_EQ (expected.size(), 71u);
    EXPECT_EQ (listed, expected);
}

TEST (ReferenceMidiFiles, LookupMatchesWholeNamesExactly)
{
    // size starts at -1 so each check can see that the lookup wrote it; a failed lookup must set
    // it to 0.
    int size = -1;
    const char* data = BinaryData::getNamedResource ("_12BitClassic50_mid", size);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (size, 572);
    EXPECT_EQ (std::string (data, 4), "MThd");

    const char* notResources[] = {
        "12BitClassic50_mid",       // without the leading "_"
        "_12bitclassic50_mid",      // other case
        "_12BitClassic50.mid",      // the file name
        "_12BitClassic50_mid ",     // trailing space
        "_12BitClassic50_mjE",      // same string hash as "_12BitClassic50_mid"
        "",
        nullptr,
    };

    for (const char* name : notResources)
    {
        size = -1;
        // The name goes into the failure message, with a placeholder for the null entry, since the
        // loop alone would not say which case failed.
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << (name != nullptr ? name : "(null)");
        EXPECT_EQ (size, 0) << (name != nullptr ? name : "(null)");
    }
}

TEST (ReferenceMidiFiles, GeneratorReproducesTheEmbeddedFiles)
{
    // The generator writes into its own subfolder of the scratch folder, so the count of .mid
    // files below sees only its output.
    const auto folder = swingloom::test::processScratchFolder().getChildFile ("regenerated");

    juce::ChildProcess generator;
    // The generator's command gets the output folder as its only argument; standard error is
    // captured so a non-zero exit code can print it.
    ASSERT_TRUE (generator.start (juce::StringArray { SWINGLOOM_REFERENCE_MIDI_GENERATOR, folder.getFullPathName() },
                                  juce::ChildProcess::wantStdErr));
    ASSERT_TRUE (generator.waitForProcessToFinish (30000));
    ASSERT_EQ (generator.getExitCode(), 0u) << generator.readAllProcessOutput();

    const auto files = allReferenceFiles();
    // Exactly as many .mid files as the table describes: no extra and no missing files.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.mid"), (int) files.size());

    for (const auto& file : files)
    {
        juce::MemoryBlock regenerated;
        EXPECT_TRUE (folder.getChildFile (file.baseName + ".mid").loadFileAsData (regenerated)) << file.baseName;
        // A file that failed to load leaves regenerated empty and so fails this comparison as
        // well.
        EXPECT_TRUE (regenerated == embeddedBytes (file.resourceName)) << file.baseName;
    }
}

//==============================================================================
class ReferenceMidiFileContent : public ::testing::TestWithParam<ReferenceFile>
{
};

TEST_P (ReferenceMidiFileContent, HeaderDeclaresOneFormat0TrackAtTheFamilysDivision)
{
    const auto& file = GetParam();
    const auto bytes = embeddedBytes (file.resourceName);

    // Asserted, not expected, because every offset read below assumes a full header and track
    // header are present.
    ASSERT_EQ ((int) bytes.getSize(), file.family->fileSize);
    EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), 4), "MThd");
    // The header chunk's length field, 6 in every standard MIDI file.
    EXPECT_EQ (readBigEndian (bytes, 4, 4), 6);
    EXPECT_EQ (readBigEndian (bytes, 8, 2), 0);     // format
    EXPECT_EQ (readBigEndian (bytes, 10, 2), 1);    // tracks
    EXPECT_EQ (readBigEndian (bytes, 12, 2), file.family->ticksPerQuarter);
    EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()) + 14, 4), "MTrk");
    // The track chunk fills everything after the 14-byte header chunk and the 8-byte track chunk
    // header: 572 - 22 = 550 for 12BitClassic.
    EXPECT_EQ (readBigEndian (bytes, 18, 4), (int) bytes.getSize() - 22);

    juce::MemoryInputStream stream (bytes, false);
    juce::MidiFile midi;
    int format = -1;
    // false stops JUCE from adding matching note-offs of its own, so the event list holds exactly
    // the file's events.
    ASSERT_TRUE (midi.readFrom (stream, false, &format));
    EXPECT_EQ (format, 0);
    EXPECT_EQ (midi.getNumTracks(), 1);
    EXPECT_EQ (midi.getTimeFormat(), file.family->ticksPerQuarter);
}

TEST_P (ReferenceMidiFileContent, TrackHoldsNamedMetaEventsAnd64SwungSixteenths)
{
    const auto& file = GetParam();
    const auto& family = *file.family;
    const auto bytes = embeddedBytes (file.resourceName);

    juce::MemoryInputStream stream (bytes, false);
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (stream, false));
    ASSERT_EQ (midi.getNumTracks(), 1);
    const auto& track = *midi.getTrack (0);

    // Meta events at tick 0: the track name, then the 4/4 time signature twice.
    const int numLeadingMeta = family.hasTimeSignature ? 3 : 1;
    // At least 128 note events plus the end of track must follow the meta events before any index
    // below is used.
    ASSERT_GT (track.getNumEvents(), numLeadingMeta + 128);

    const auto& name = track.getEventPointer (0)->message;
    EXPECT_TRUE (name.isTrackNameEvent());
    EXPECT_EQ (name.getTimeStamp(), 0.0);
    EXPECT_EQ (name.getTextFromTextMetaEvent().toStdString(), file.trackName);

    for (int i = 1; i < numLeadingMeta; ++i)
    {
        const auto& signature = track.getEventPointer (i)->message;
        ASSERT_TRUE (signature.isTimeSignatureMetaEvent());
        EXPECT_EQ (signature.getTimeStamp(), 0.0);
        const auto* data = signature.getMetaEventData();
        // Numerator 4 and the denominator as a power of two, then the clocks-per-click and
        // 32nd-notes-per-quarter fields.
        EXPECT_EQ (std::vector<int> (data, data + signature.getMetaEventLength()), (std::vector<int> { 4, 2, 36, 8 }));
    }

    // Then note-on/note-off pairs, one per sixteenth, and the end of the track.
    const int ticksPerSixteenth = family.ticksPerQuarter / 4;
    // Integer division over what is left after the meta events and the end of track; the exact
    // count is asserted next so an odd extra event cannot hide in the rounding.
    const int numNotes = (track.getNumEvents() - numLeadingMeta - 1) / 2;
    ASSERT_EQ (numNotes, 64);
    ASSERT_EQ (track.getNumEvents(), numLeadingMeta + 2 * numNotes + 1);

    std::map<int, int> offBeatDelayCounts;

    for (int k = 0; k < numNotes; ++k)
    {
        SCOPED_TRACE ("note " + std::to_string (k));
        // Notes come in strict on/off pairs: note k's on is at numLeadingMeta + 2k and its off
        // directly after it.
        const auto& on = track.getEventPointer (numLeadingMeta + 2 * k)->message;
        const auto& off = track.getEventPointer (numLeadingMeta + 2 * k + 1)->message;

        ASSERT_TRUE (on.isNoteOn());
        // The raw status byte pins both the message type and channel 1, which isNoteOn alone does
        // not.
        EXPECT_EQ (on.getRawData()[0], 0x90);
        EXPECT_EQ (on.getNoteNumber(), family.key);
        EXPECT_EQ (on.getVelocity(), 110);

        // false keeps a note-on with velocity 0 from counting, so each release must be a true
        // note-off.
        ASSERT_TRUE (off.isNoteOff (false));
        EXPECT_EQ (off.getRawData()[0], 0x80);
        EXPECT_EQ (off.getNoteNumber(), family.key);
        EXPECT_EQ (off.getVelocity(), family.releaseVelocity);

        // Timestamps are still in ticks, since the file is read without conversion to seconds.
        const int length = (int) (off.getTimeStamp() - on.getTimeStamp());
        EXPECT_GE (length, family.minNoteLength);
        EXPECT_LE (length, family.maxNoteLength);

        // Distance from the straight grid: with 24 ticks per sixteenth, note 3 starting at tick 76
        // gives 76 - 72 = 4.
        const int offset = (int) on.getTimeStamp() - k * ticksPerSixteenth;

        // Odd notes are the off-beats and are only tallied here; even notes are the on-beats.
        if (k % 2 == 1)
            ++offBeatDelayCounts[offset];
        else if (k == 0)
            EXPECT_EQ (offset, 0);
        else
        {
            // Later on-beats may come early but never late, by at most 5 ticks for ModernSeq and 1
            // elsewhere.
            EXPECT_LE (offset, 0);
            EXPECT_GE (offset, -family.maxOnBeatEarliness);
        }
    }

    // The off-beat delay: the described amount on most notes, one tick of spread at most.
    const auto mostFrequent = std::max_element (offBeatDelayCounts.begin(), offBeatDelayCounts.end(),
                                                [] (const auto& a, const auto& b) { return a.second < b.second; });
    // max_element keeps the first of equal counts and the map is ordered by delay, so a tie goes
    // to the smaller delay. The map is never empty, since 32 off-beats were tallied.
    EXPECT_EQ (mostFrequent->first, file.offBeatDelay);
    // Largest delay minus smallest: delays of 3 and 4 pass, 3 and 5 fail.
    EXPECT_LE (offBeatDelayCounts.rbegin()->first - offBeatDelayCounts.begin()->first, 1);

    // Steady families allow a single delay, so every off-beat has the same offset.
    if (family.steadyOffBeats)
        EXPECT_EQ (offBeatDelayCounts.size(), 1u);

    // No tempo: the grooves follow the host's tempo.
    for (int i = 0; i < track.getNumEvents(); ++i)
        EXPECT_FALSE (track.getEventPointer (i)->message.isTempoMetaEvent());

    // With the event count asserted, the last event is the end of track and the one before it the
    // last note-off.
    const auto& end = track.getEventPointer (track.getNumEvents() - 1)->message;
    const auto& lastNoteOff = track.getEventPointer (track.getNumEvents() - 2)->message;
    EXPECT_TRUE (end.isEndOfTrackMetaEvent());
    EXPECT_GT (end.getTimeStamp(), lastNoteOff.getTimeStamp());
    // The end of track lands strictly after the last release and less than one sixteenth after it.
    EXPECT_LT (end.getTimeStamp(), lastNoteOff.getTimeStamp() + ticksPerSixteenth);
}

// One run of each content test per file, named by its resource name, which holds only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (AllFiles, ReferenceMidiFileContent, ::testing::ValuesIn (allReferenceFiles()),
                          [] (const auto& info) { return info.param.resourceName; });
