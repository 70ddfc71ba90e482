// Writes the 71 reference MIDI files that the plug-in embeds as named resources.
//
// Each file is a format-0 standard MIDI file holding four bars of sixteenth
// notes as one drum machine family plays them at one amount of swing: on-beat
// sixteenths on the grid (or a tick early), off-beat sixteenths delayed by the
// file's amount, with a tick of jitter where the machine has it. The output is
// the same on every run and every platform: all jitter comes from a fixed
// pseudo-random sequence seeded by the file's name.
//
// The committed files in src/library/resources are the ones the build embeds;
// after changing this program, regenerate them and commit the result:
//
//   cmake --build build --target swingloom-reference-midi
//   build/tools/reference-midi/swingloom-reference-midi src/library/resources
//
// The library tests run this program into a scratch folder and compare its
// output byte for byte with the embedded files.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
    struct ReferenceFile
    {
        int number;          // the number in the file name
        int offBeatDelay;    // ticks; the delay most off-beat notes get
    };

    struct Family
    {
        const char* name;
        int ticksPerQuarter;
        int key;
        int noteLength;                 // ticks
        bool noteLengthVaries;          // some notes last one tick longer
        int releaseVelocity;
        bool hasTimeSignature;
        int maxOnBeatEarliness;         // on-beat notes start up to this many ticks early
        bool offBeatJitter;             // some off-beat notes are one tick off the delay
        bool trackNamesRunConsecutively; // track names count up from the first file's number
        std::vector<ReferenceFile> files;
    };

    const std::vector<Family> families {
        { "12BitClassic", 96, 36, 6, false, 64, true, 1, true, false,
          { { 50, -1 }, { 51, -1 }, { 52, 0 }, { 53, 0 }, { 54, 1 }, { 55, 1 }, { 56, 2 }, { 57, 2 }, { 58, 3 },
            { 59, 4 }, { 60, 4 }, { 61, 4 }, { 62, 5 }, { 63, 5 }, { 64, 6 }, { 65, 6 }, { 66, 7 }, { 67, 7 } } },
        { "90sSampler", 96, 36, 12, true, 64, true, 1, true, false,
          { { 50, 0 }, { 51, -1 }, { 52, 0 }, { 53, 0 }, { 54, 1 }, { 55, 1 }, { 56, 2 }, { 57, 2 }, { 58, 4 },
            { 59, 3 }, { 60, 4 }, { 61, 5 }, { 62, 6 }, { 63, 5 }, { 64, 6 }, { 65, 7 }, { 66, 8 }, { 67, 8 } } },
        { "AnalogDrumBox", 96, 36, 6, false, 64, true, 1, true, true,
          { { 50, 0 }, { 52, 0 }, { 54, 2 }, { 56, 2 }, { 58, 3 }, { 60, 5 }, { 62, 5 }, { 65, 6 }, { 67, 8 } } },
        { "ClassicSeq", 96, 36, 6, false, 64, true, 0, false, false,
          { { 1, -1 }, { 2, 1 }, { 3, 3 }, { 4, 5 }, { 5, 7 } } },
        { "ModernSeq", 960, 29, 48, false, 0, false, 5, true, false,
          { { 50, -4 }, { 51, -4 }, { 52, -4 }, { 53, 7 }, { 54, 16 },
            { 55, 16 }, { 56, 26 }, { 57, 26 }, { 58, 36 }, { 59, 36 } } },
        { "NuclearDrumMachine", 96, 36, 6, false, 64, true, 1, true, false,
          { { 1, 0 }, { 2, 1 }, { 3, 4 }, { 4, 5 }, { 5, 7 }, { 6, 9 } } },
        { "VintageSampler", 96, 36, 6, false, 64, true, 0, false, true,
          { { 50, -1 }, { 54, 1 }, { 58, 3 }, { 62, 5 }, { 67, 7 } } },
    };

    constexpr int numNotes = 64;    // four bars of 4/4 in sixteenth notes
    constexpr int noteOnVelocity = 110;

    /** A standard MIDI file track being written: events go in tick order, each
        preceded by its delta time. */
    class TrackWriter
    {
    public:
        void event (int tick, std::initializer_list<uint8_t> message)
        {
            writeVariableLength (static_cast<uint32_t> (tick - lastTick));
            lastTick = tick;
            bytes.insert (bytes.end(), message);
        }

        void metaEvent (int tick, uint8_t type, const std::vector<uint8_t>& data)
        {
            event (tick, { 0xff, type, static_cast<uint8_t> (data.size()) });
            bytes.insert (bytes.end(), data.begin(), data.end());
        }

        const std::vector<uint8_t>& data() const { return bytes; }

    private:
        void writeVariableLength (uint32_t value)
        {
            uint8_t groups[5];
            int count = 0;

            do
            {
                groups[count++] = static_cast<uint8_t> (value & 0x7f);
                value >>= 7;
            }
            while (value != 0);

            while (count > 1)
                bytes.push_back (static_cast<uint8_t> (groups[--count] | 0x80));

            bytes.push_back (groups[0]);
        }

        std::vector<uint8_t> bytes;
        int lastTick = 0;
    };

    void appendBigEndian (std::vector<uint8_t>& out, uint32_t value, int numBytes)
    {
        for (int shift = 8 * (numBytes - 1); shift >= 0; shift -= 8)
            out.push_back (static_cast<uint8_t> (value >> shift));
    }

    void appendChunk (std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body)
    {
        out.insert (out.end(), type, type + 4);
        appendBigEndian (out, static_cast<uint32_t> (body.size()), 4);
        out.insert (out.end(), body.begin(), body.end());
    }

    /** FNV-1a: a fixed, platform-independent seed from a file name. */
    uint32_t seedFor (const std::string& text)
    {
        uint32_t hash = 2166136261u;

        for (unsigned char c : text)
            hash = (hash ^ c) * 16777619u;

        return hash;
    }

    std::vector<uint8_t> makeFile (const Family& family, const ReferenceFile& file, int trackNumber)
    {
        const auto baseName = family.name + std::to_string (file.number);
        const auto trackName = family.name + std::to_string (trackNumber);
        const int ticksPerSixteenth = family.ticksPerQuarter / 4;

        // std::minstd_rand's sequence is fixed by the C++ standard; only its raw
        // output is used, never a (library-specific) distribution.
        std::minstd_rand random (seedFor (baseName));
        auto chance = [&random] (int oneIn) { return random() % static_cast<uint32_t> (oneIn) == 0; };
        const int jitterDirection = chance (2) ? 1 : -1;

        TrackWriter track;
        track.metaEvent (0, 0x03, std::vector<uint8_t> (trackName.begin(), trackName.end()));

        if (family.hasTimeSignature)
            for (int i = 0; i < 2; ++i)
                track.metaEvent (0, 0x58, { 0x04, 0x02, 0x24, 0x08 });

        int lastNoteOff = 0;

        for (int k = 0; k < numNotes; ++k)
        {
            int offset = 0;

            if (k % 2 == 1)
                offset = file.offBeatDelay + (family.offBeatJitter && chance (4) ? jitterDirection : 0);
            else if (k > 0)
                offset = -static_cast<int> (random() % static_cast<uint32_t> (family.maxOnBeatEarliness + 1));

            const int start = k * ticksPerSixteenth + offset;
            const int length = family.noteLength + (family.noteLengthVaries && chance (2) ? 1 : 0);
            const auto key = static_cast<uint8_t> (family.key);

            track.event (start, { 0x90, key, noteOnVelocity });
            track.event (start + length, { 0x80, key, static_cast<uint8_t> (family.releaseVelocity) });
            lastNoteOff = start + length;
        }

        track.metaEvent (lastNoteOff + family.ticksPerQuarter / 32, 0x2f, {});

        std::vector<uint8_t> header;
        appendBigEndian (header, 0, 2);                                     // format 0
        appendBigEndian (header, 1, 2);                                     // one track
        appendBigEndian (header, static_cast<uint32_t> (family.ticksPerQuarter), 2);

        std::vector<uint8_t> out;
        appendChunk (out, "MThd", header);
        appendChunk (out, "MTrk", track.data());
        return out;
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }

    const std::filesystem::path folder (argv[1]);
    std::error_code error;
    std::filesystem::create_directories (folder, error);

    int written = 0;

    for (const auto& family : families)
    {
        for (size_t i = 0; i < family.files.size(); ++i)
        {
            const auto& file = family.files[i];
            const int trackNumber = family.trackNamesRunConsecutively ? family.files.front().number + static_cast<int> (i)
                                                                      : file.number;
            const auto bytes = makeFile (family, file, trackNumber);
            const auto path = folder / (family.name + std::to_string (file.number) + ".mid");

            std::ofstream stream (path, std::ios::binary | std::ios::trunc);
            stream.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));

            if (! stream)
            {
                std::fprintf (stderr, "Could not write %s\n", path.string().c_str());
                return 1;
            }

            ++written;
        }
    }

    std::printf ("Wrote %d reference MIDI files to %s\n", written, folder.string().c_str());
    return 0;
}
