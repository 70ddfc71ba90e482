/*
 * Checks MidiFileExport, which turns a groove into a one-track, format 1 MIDI file and writes it
 * into a per-user temporary folder. Two helpers are tested by table: how many bars hold the active
 * steps, and what tempo value a BPM yields. The file tests read the bytes back through JUCE and
 * compare the notes with the groove's own createMidiSequence for the same bars and grid. The write
 * tests run under ScratchHome and check file naming and permissions. They also check that the
 * export refuses to follow links or to use a folder owned by someone else, and that it removes a
 * file it could not write whole.
 */
#include "processor/MidiFileExport.h"

#include "model/GrooveTemplate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using swingloom::test::ScratchHome;
using swingloom::test::StdoutCapture;

namespace
{
    // Four quarter notes of 32767 ticks each, the time format the file declares. Note positions
    // below are fractions of this bar.
    constexpr int ticksPerBar = 4 * 32767;

    /** A groove on the division's grid whose every third step is silent. */
    void shapeGroove (GrooveTemplate& groove, Swingloom::TimingDivision division, int activeSteps)
    {
        groove.setTimingDivision (division);
        const int total = groove.numSteps * groove.numBars;
        for (int step = 0; step < total; ++step)
            groove.setStepVelocity (step, step % 3 == 2 ? 0.0f : 0.3f + 0.01f * (float) step);
        groove.setActiveStepCount (activeSteps);
    }

    juce::MemoryBlock bytesOf (const juce::MidiFile& file)
    {
        juce::MemoryOutputStream stream;
        EXPECT_TRUE (file.writeTo (stream));
        return stream.getMemoryBlock();
    }

    std::unique_ptr<juce::MidiFile> readBack (const juce::MemoryBlock& bytes)
    {
        juce::MemoryInputStream stream (bytes, false);
        auto file = std::make_unique<juce::MidiFile>();
        int format = -1;
        // The true flag asks JUCE to pair note-ons with note-offs, and the format out-parameter
        // must read 1.
        EXPECT_TRUE (file->readFrom (stream, true, &format));
        EXPECT_EQ (format, 1);
        return file;
    }

    std::vector<juce::uint8> rawBytes (const juce::MidiMessage& message)
    {
        return { message.getRawData(), message.getRawData() + message.getRawDataSize() };
    }

    /** The note-ons' ticks, rounded to whole ticks as a file stores them (halves to even). */
    std::vector<double> noteOnTicks (const juce::MidiMessageSequence& sequence)
    {
        std::vector<double> ticks;
        for (const auto* event : sequence)
            if (event->message.isNoteOn())
                ticks.push_back (std::nearbyint (event->message.getTimeStamp()));
        return ticks;
    }

    juce::Array<juce::File> exportedFiles()
    {
        // Lists the export folder's files, without recursing, to see whether anything was left
        // behind.
        return MidiFileExport::getExportFolder().findChildFiles (juce::File::findFiles, false, "*");
    }

    std::unique_ptr<juce::MidiFile> exportableFile()
    {
        GrooveTemplate groove;
        shapeGroove (groove, Swingloom::Sixteenths, 64);
        // Sixteenths with all 64 steps active, so four bars are exported at 120 BPM.
        return MidiFileExport::createMidiFile (&groove, 120.0);
    }
}

TEST (MidiFileExport, ExportsTheBarsThatHoldTheActiveSteps)
{
    struct Case
    {
        int activeSteps, stepsPerBar, bars;
    };
    // The expected bars are the active steps divided by steps per bar, rounded up, then held to
    // 1..4. So 33 of 16 gives 3, 65 gives 4, 0 and −5 give 1, and the largest int gives 4 without
    // overflowing.
    const Case cases[] = {
        { 64, 16, 4 }, { 17, 16, 2 }, { 16, 16, 1 }, { 1, 16, 1 }, { 33, 16, 3 }, { 128, 16, 4 },
        { 65, 16, 4 }, { 24, 12, 2 }, { 25, 12, 3 }, { 0, 16, 1 }, { -5, 16, 1 }, { 2147483647, 16, 4 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MidiFileExport::barsToExport (c.activeSteps, c.stepsPerBar), c.bars)
            << c.activeSteps << " active steps of " << c.stepsPerBar << " per bar";
}

TEST (MidiFileExport, TempoEventHoldsMicrosecondsPerQuarterNote)
{
    // The expected value is 60,000,000 ÷ BPM, truncated, so 90 BPM gives 666666. Zero, negative,
    // NaN and infinite tempos use 500000, the value for 120 BPM. 1 BPM is held to 0xffffff, the
    // largest value a three-byte tempo event can hold.
    const std::pair<double, int> cases[] = {
        { 100.0, 600000 }, { 120.0, 500000 }, { 90.0, 666666 }, { 0.0, 500000 }, { -60.0, 500000 },
        { std::nan (""), 500000 }, { std::numeric_limits<double>::infinity(), 500000 }, { 1.0, 0xffffff },
    };
    for (const auto& [bpm, microseconds] : cases)
        EXPECT_EQ (MidiFileExport::microsecondsPerQuarterNote (bpm), microseconds) << bpm << " BPM";
}

TEST (MidiFileExport, FileHoldsTheHeaderTheMetaEventsAndTheGroovesNotes)
{
    GrooveTemplate groove;
    // Seventeen active steps spill one step into the second bar, so two bars are exported. Step 4
    // is then pushed a quarter step late.
    shapeGroove (groove, Swingloom::Sixteenths, 17);
    groove.setStepTiming (4, 0.25f);

    StdoutCapture capture;
    const auto file = MidiFileExport::createMidiFile (&groove, 100.0);
    EXPECT_TRUE (capture.finish().contains ("Creating MIDI file for timing division: 1/16 Notes "
                                            "(steps per bar: 16, active steps: 17, bars to export: 2)\n"));
    ASSERT_NE (file, nullptr);

    const auto bytes = bytesOf (*file);
    const juce::uint8 header[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x7f, 0xff, 'M', 'T', 'r', 'k' };
    ASSERT_GT (bytes.getSize(), sizeof (header));
    // The leading bytes, up to the track tag, must match exactly as written, not only as JUCE
    // reads them back.
    EXPECT_EQ (std::memcmp (bytes.getData(), header, sizeof (header)), 0);

    const auto back = readBack (bytes);
    // 32767 ticks per quarter note, matching ticksPerBar above.
    EXPECT_EQ (back->getTimeFormat(), 32767);
    ASSERT_EQ (back->getNumTracks(), 1);
    const auto& track = *back->getTrack (0);

    // The track opens with the tempo (100 BPM) and 4/4 at tick 0.
    ASSERT_GE (track.getNumEvents(), 2);
    EXPECT_EQ (track.getEventPointer (0)->message.getTimeStamp(), 0.0);
    EXPECT_EQ (rawBytes (track.getEventPointer (0)->message), (std::vector<juce::uint8> { 0xff, 0x51, 3, 0x09, 0x27, 0xc0 }));
    EXPECT_EQ (track.getEventPointer (1)->message.getTimeStamp(), 0.0);
    EXPECT_EQ (rawBytes (track.getEventPointer (1)->message), (std::vector<juce::uint8> { 0xff, 0x58, 4, 4, 2, 1, 96 }));

    // Then the notes of the 17 active steps, in the two bars that hold them, as the groove renders them.
    const auto expected = groove.createMidiSequence (2, 16);
    // The notes must match the groove's own rendering of two bars of 16 steps, tick for tick after
    // rounding.
    EXPECT_EQ (noteOnTicks (track), noteOnTicks (*expected));
    EXPECT_EQ (noteOnTicks (track).size(), 12u); // every third step silent
    // Step 4 sits at 4.25 steps: 4.25 × 131068 ÷ 16 = 34814.94, which rounds to tick 34815.
    EXPECT_EQ (noteOnTicks (track)[3], std::nearbyint (4.25 * ticksPerBar / 16.0)); // step 4, a quarter step late
    for (const auto* event : track)
        if (event->message.isNoteOnOrOff())
            EXPECT_EQ (event->message.getNoteNumber(), 36);

    // The All Notes Off controller marks the end of the second bar.
    const auto& last = track.getEventPointer (track.getNumEvents() - 1)->message;
    // Either event is accepted as the last one, since an end-of-track marker may follow the
    // controller once the file is written.
    EXPECT_TRUE (last.isAllNotesOff() || last.isEndOfTrackMetaEvent());
    // The track ends one tick before the end of bar two, at 2 × 131068 − 1 = 262135.
    EXPECT_EQ (track.getEndTime(), 2.0 * ticksPerBar - 1.0);
}

TEST (MidiFileExport, LaysTheNotesOnTheGroovesOwnGrid)
{
    GrooveTemplate groove;
    // Eighth triplets put 12 steps in a bar, so 24 active steps fill exactly two bars.
    shapeGroove (groove, Swingloom::EighthTriplets, 24); // 12 steps per bar

    const auto file = MidiFileExport::createMidiFile (&groove, 120.0);
    ASSERT_NE (file, nullptr);
    const auto back = readBack (bytesOf (*file));
    const auto& track = *back->getTrack (0);

    const auto ticks = noteOnTicks (track);
    ASSERT_EQ (ticks.size(), 16u); // 24 steps over two bars, every third silent
    // Step 1 lands one twelfth of a bar in: 131068 ÷ 12 = 10922.33, which rounds to 10922.
    EXPECT_EQ (ticks[1], std::nearbyint (ticksPerBar / 12.0));
    // The last sounding step is 22, since step 23 is silent.
    EXPECT_EQ (ticks.back(), std::nearbyint (22.0 * ticksPerBar / 12.0));
    EXPECT_EQ (track.getEndTime(), 2.0 * ticksPerBar - 1.0);
}

TEST (MidiFileExport, RefusesAMissingOrInvalidGroove)
{
    GrooveTemplate noSteps;
    {
        const juce::ScopedLock sl (noSteps.getLock());
        // Ten timings against the default step count make the groove invalid.
        noSteps.stepTimings.resize (10);
    }

    // A null pointer and the malformed groove must each print the same message and return null.
    for (const GrooveTemplate* groove : { static_cast<const GrooveTemplate*> (nullptr), static_cast<const GrooveTemplate*> (&noSteps) })
    {
        StdoutCapture capture;
        EXPECT_EQ (MidiFileExport::createMidiFile (groove, 120.0), nullptr);
        EXPECT_EQ (capture.finish(), "No valid groove template for MIDI export\n");
    }
}

//==============================================================================
TEST (MidiFileExport, WritesTheFileIntoTheUsersOwnFolder)
{
    ScratchHome home;
    const auto file = exportableFile();
    ASSERT_NE (file, nullptr);

    StdoutCapture capture;
    const juce::File first (MidiFileExport::writeToTempFile (*file));
    const juce::File second (MidiFileExport::writeToTempFile (*file));
    const auto trace = capture.finish();

    // The folder name carries the effective user id, so users who share the temp directory get
    // separate folders.
    const auto folder = home.temp().getChildFile ("Swingloom-" + juce::String ((int) ::geteuid()));
    EXPECT_EQ (MidiFileExport::getExportFolder(), folder);
    for (const auto& written : { first, second })
    {
        EXPECT_EQ (written.getParentDirectory(), folder);
        EXPECT_TRUE (written.getFileName().matchesWildcard ("Swingloom_Export_*.mid", false));
        const auto number = written.getFileNameWithoutExtension().fromLastOccurrenceOf ("_", false, false);
        // The suffix is a plain decimal number below 10000.
        EXPECT_TRUE (number.containsOnly ("0123456789"));
        EXPECT_LT (number.getIntValue(), 10000);
        EXPECT_TRUE (trace.contains (" MIDI exported to: " + written.getFullPathName() + "\n"));

        juce::MemoryBlock content;
        ASSERT_TRUE (written.loadFileAsData (content));
        EXPECT_EQ (content, bytesOf (*file));

        struct stat info {};
        ASSERT_EQ (::stat (written.getFullPathName().toRawUTF8(), &info), 0);
        // Written files are readable and writable by their owner only.
        EXPECT_EQ (info.st_mode & 0777, 0600u);
    }
    // Two exports of the same file get distinct names.
    EXPECT_NE (first, second);

    struct stat info {};
    // lstat is used rather than stat, so a link pointing at a directory would not pass as a
    // directory.
    ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST (MidiFileExport, NeverWritesThroughOrOverAFileThatIsThere)
{
    ScratchHome home;
    const auto file = exportableFile();
    const auto folder = MidiFileExport::getExportFolder();
    ASSERT_TRUE (folder.createDirectory());

    // The first two names the export will try are taken: a link to a file of
    // someone else's, and a file of the user's.
    constexpr int seed = 77;
    // A Random seeded like the one given to the export yields the first number the export tries.
    // The test expects it then to try the following numbers in turn.
    const int first = juce::Random (seed).nextInt (10000);
    // % 10000 wraps the number, so 9999 + 1 becomes 0.
    const auto nameOf = [&] (int n) { return folder.getChildFile ("Swingloom_Export_" + juce::String (n % 10000) + ".mid"); };
    const auto victim = home.home().getChildFile ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("keep me"));
    // The first candidate is a link to a file outside the folder; writing through it would
    // overwrite victim.txt.
    ASSERT_TRUE (victim.createSymbolicLink (nameOf (first), false));
    ASSERT_TRUE (nameOf (first + 1).replaceWithText ("an earlier export"));

    juce::Random random (seed);
    const juce::File written (MidiFileExport::writeToTempFile (*file, random));

    // Both taken names are skipped, so the export lands on the third candidate.
    EXPECT_EQ (written.getFullPathName().toStdString(), nameOf (first + 2).getFullPathName().toStdString());
    EXPECT_EQ (victim.loadFileAsString(), "keep me");
    EXPECT_TRUE (nameOf (first).isSymbolicLink());
    EXPECT_EQ (nameOf (first + 1).loadFileAsString(), "an earlier export");
}

TEST (MidiFileExport, RefusesAnExportFolderThatIsALinkOrAnothersFolder)
{
    ScratchHome home;
    const auto file = exportableFile();
    const auto folder = MidiFileExport::getExportFolder();

    const auto elsewhere = home.home().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    // The export folder's path is made a link to another directory.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder, false));

    StdoutCapture capture;
    EXPECT_EQ (MidiFileExport::writeToTempFile (*file), "");
    // The write is refused with an empty path and the error line, and nothing appears in the
    // link's target.
    EXPECT_EQ (capture.finish(), "ERROR: Could not create temp file output stream\n");
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // deleteFile removes the link itself, so a real directory can be created in its place.
    ASSERT_TRUE (folder.deleteFile());
    ASSERT_TRUE (folder.createDirectory());
    // Only root can hand a folder to another user; without it, the rest of the test is skipped.
    if (::chown (folder.getFullPathName().toRawUTF8(), ::geteuid() + 1, (gid_t) -1) != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    EXPECT_EQ (MidiFileExport::writeToTempFile (*file), "");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (MidiFileExport, ClosesTheUsersOwnFolderToOthers)
{
    ScratchHome home;
    const auto folder = MidiFileExport::getExportFolder();
    ASSERT_TRUE (folder.createDirectory());
    // The folder is opened to everyone before the export runs.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);

    EXPECT_TRUE (juce::File (MidiFileExport::writeToTempFile (*exportableFile())).existsAsFile());

    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // After the export, the folder is back to owner-only access.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST (MidiFileExport, AFileThatCannotBeWrittenWholeIsDeleted)
{
    ScratchHome home;
    const auto file = exportableFile();
    // The file must be larger than the 100-byte limit set below, so the write fails partway
    // through.
    ASSERT_GT (bytesOf (*file).getSize(), 200u);

    // The file system refuses every byte past the 100th.
    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    // If SIGXFSZ were not ignored, going past the file size limit would end the process; with it
    // ignored, the write fails instead.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered, so the restore below can raise it back.
    limited.rlim_cur = 100;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    const auto path = MidiFileExport::writeToTempFile (*file);

    ::setrlimit (RLIMIT_FSIZE, &previous);
    // The limit and the signal handler are restored before the expectations, so later tests run
    // with the normal settings.
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (path, "");
    // No partial export may be left in the folder.
    EXPECT_TRUE (exportedFiles().isEmpty());
}
