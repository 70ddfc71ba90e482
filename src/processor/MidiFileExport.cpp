/*
 * Turns a groove into a standard MIDI file and writes it to a per-user folder in the temp
 * directory. createMidiFile reads the groove's validity, division and active steps under its lock.
 * It then builds one track holding a tempo event, a 4/4 time signature and up to four bars of the
 * groove's notes. writeToTempFile encodes that file in memory and opens or creates a folder only
 * the user can use. It then creates a file there under a randomly chosen free number, writing it
 * with plain POSIX calls relative to the folder's descriptor.
 */
#include "processor/MidiFileExport.h"

#include "diagnostics/DeferredTrace.h"
#include "model/GrooveTemplate.h"
#include "model/UsableNumber.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr double fallbackBpm = 120.0;
    constexpr int maxBars = 4;
    // 0xffffff is the largest value the three-byte tempo field can carry.
    constexpr double largestTempoValue = 0xffffff; // the tempo event holds 24 bits

    /** Closes a file descriptor when it goes out of scope. */
    struct ScopedDescriptor
    {
        int fd = -1;
        ~ScopedDescriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
    };

    /** Opens the export folder, creating it for the user alone when missing.
        A link or a folder of another user is refused (-1): files there could be
        read, replaced or redirected by someone else. A folder of the user's own
        that others may enter is closed to them. */
    int openPrivateFolder (const juce::File& folder)
    {
        const auto* path = folder.getFullPathName().toRawUTF8();
        if (::mkdir (path, 0700) != 0 && errno != EEXIST)
            return -1;

        const int fd = ::open (path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return -1;

        struct stat info {};
        // Group and other permission bits (mode & 077) must be clear; when they are not, the
        // folder is tightened to 0700 and refused only if that fails.
        const bool usable = ::fstat (fd, &info) == 0 && info.st_uid == ::geteuid()
                         && ((info.st_mode & 077) == 0 || ::fchmod (fd, 0700) == 0);
        if (! usable)
        {
            ::close (fd);
            return -1;
        }
        return fd;
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            // A write of zero bytes is treated as failure, so the loop cannot spin forever on a
            // device that accepts nothing.
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<size_t> (written);
        }
        return true;
    }

    /** The name of file number n. */
    juce::String exportFileName (int number)
    {
        return MidiFileExport::fileNamePrefix + juce::String (number) + MidiFileExport::fileExtension;
    }
}

//==============================================================================
int MidiFileExport::barsToExport (int activeSteps, int stepsPerBar)
{
    // A step count below 1 is treated as 1, so the division below never divides by zero.
    const juce::int64 steps = std::max (1, stepsPerBar);
    // This rounds up with 64-bit arithmetic, so a huge activeSteps cannot overflow; 20 active
    // steps at 16 per bar give (20 + 15) / 16 = 2 bars, and 0 active steps give 0, clamped to 1.
    const auto bars = (static_cast<juce::int64> (activeSteps) + steps - 1) / steps;
    return static_cast<int> (juce::jlimit<juce::int64> (1, maxBars, bars));
}

int MidiFileExport::microsecondsPerQuarterNote (double bpm)
{
    const double tempo = Swingloom::isUsable (bpm) ? bpm : fallbackBpm;
    // 120 BPM gives 500000 µs. A very slow tempo such as 3 BPM would need 20,000,000, which is
    // capped at the 24-bit limit.
    return static_cast<int> (std::min (60000000.0 / tempo, largestTempoValue));
}

std::unique_ptr<juce::MidiFile> MidiFileExport::createMidiFile (const GrooveTemplate* groove, double bpm)
{
    bool valid = false;
    Swingloom::TimingDivision division {};
    int activeSteps = 0;
    if (groove != nullptr)
    {
        const juce::ScopedLock sl (groove->getLock());
        valid = groove->hasValidPattern();
        division = groove->timingDivision;
        activeSteps = groove->activeStepCount;
    }

    if (! valid)
    {
        printTrace ("No valid groove template for MIDI export\n");
        return {};
    }

    // Bars are measured by the division's steps per bar, not by the groove's own numSteps.
    const int barSteps = Swingloom::getStepsPerBar (division);
    const int bars = barsToExport (activeSteps, barSteps);
    printTrace ("Creating MIDI file for timing division: %s (steps per bar: %d, active steps: %d, bars to export: %d)\n",
                Swingloom::getTimingDivisionName (division), barSteps, activeSteps, bars);

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerQuarterNote (bpm)), 0.0);
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
    track.addSequence (*groove->createMidiSequence (bars, barSteps), 0.0); // after the meta events of tick 0
    // Note-ons are linked to their note-offs before sorting, so paired events stay matched in the
    // written track.
    track.updateMatchedPairs();
    track.sort();

    auto midiFile = std::make_unique<juce::MidiFile>();
    midiFile->setTicksPerQuarterNote (GrooveTemplate::exportTicksPerQuarterNote);
    midiFile->addTrack (track);
    return midiFile;
}

juce::File MidiFileExport::getExportFolder()
{
    // The effective user id in the folder name gives each user a separate folder under the shared
    // temp directory.
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("Swingloom-" + juce::String (static_cast<juce::uint64> (::geteuid())));
}

juce::String MidiFileExport::writeToTempFile (const juce::MidiFile& midiFile, juce::Random& random)
{
    juce::MemoryOutputStream bytes;
    // Encoding to memory first means no file is created when the MIDI data cannot be produced.
    const bool encoded = midiFile.writeTo (bytes);

    const auto folder = getExportFolder();
    const ScopedDescriptor folderDescriptor { openPrivateFolder (folder) };
    if (! encoded || folderDescriptor.fd < 0)
    {
        printTrace ("ERROR: Could not create temp file output stream\n");
        return {};
    }

    // The search starts at a random number and wraps with the modulo, so every one of the
    // fileNumbers names is tried at most once.
    const int firstNumber = random.nextInt (fileNumbers);
    for (int attempt = 0; attempt < fileNumbers; ++attempt)
    {
        const auto name = exportFileName ((firstNumber + attempt) % fileNumbers);
        // Opening relative to the checked folder's descriptor, with O_EXCL and O_NOFOLLOW, never
        // overwrites an existing file and never follows a link put in its place.
        const int fd = ::openat (folderDescriptor.fd, name.toRawUTF8(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue; // taken: try the next number
        if (fd < 0)
            break;

        const bool written = writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getDataSize());
        const bool closed = ::close (fd) == 0; // a full disk may show only here
        const auto path = folder.getChildFile (name).getFullPathName();
        if (! (written && closed))
        {
            ::unlinkat (folderDescriptor.fd, name.toRawUTF8(), 0);
            printTrace ("ERROR: Could not write MIDI file: %s\n", path.toRawUTF8());
            return {};
        }

        printTrace (" MIDI exported to: %s\n", path.toRawUTF8());
        return path;
    }

    // This is reached when every number is taken or an open fails for a reason other than EEXIST.
    printTrace ("ERROR: Could not create temp file output stream\n");
    return {};
}
