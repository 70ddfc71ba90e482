/*
 * Sends the audio thread's MIDI to an external output port without the audio thread ever waiting
 * on it. sendBlock packs each event, with notes rewritten for channel and base note, behind a
 * 6-byte header into a lock-free ring. A sender thread, woken once per block, drains the ring
 * under deviceLock, passes each message to the device and records which notes it left sounding.
 * replace swaps devices under that lock after draining and silencing the old one, and starts the
 * sender with the first device.
 */
#include "processor/ExternalMidiOutput.h"

#include "diagnostics/DeferredTrace.h"

#include <cstring>
#include <utility>

namespace
{
    class SystemMidiOutputPort final : public MidiOutputPort
    {
    public:
        explicit SystemMidiOutputPort (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}

        void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

    private:
        std::unique_ptr<juce::MidiOutput> output;
    };

    class SystemMidiOutputDevices final : public MidiOutputDevices
    {
    public:
        juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
        {
            return juce::MidiOutput::getAvailableDevices();
        }

        std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override
        {
            // Null when the system cannot open the identifier, so a failed open looks like no
            // device.
            if (auto output = juce::MidiOutput::openDevice (identifier))
                return std::make_unique<SystemMidiOutputPort> (std::move (output));
            return nullptr;
        }
    };

    class NoMidiOutputDevices final : public MidiOutputDevices
    {
    public:
        juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return {}; }
        // An output built on this never gets a device.
        std::unique_ptr<MidiOutputPort> openDevice (const juce::String&) override { return nullptr; }
    };
}

std::unique_ptr<MidiOutputDevices> MidiOutputDevices::createSystemDevices()
{
    return std::make_unique<SystemMidiOutputDevices>();
}

std::unique_ptr<MidiOutputDevices> MidiOutputDevices::createNoDevices()
{
    return std::make_unique<NoMidiOutputDevices>();
}

namespace
{
    // A queued event: its size (16 bits), its sample position (32 bits), then its bytes.
    constexpr int headerBytes = 6;

    /** Copies bytes in or out of the two regions an AbstractFifo hands out, as one run. */
    struct FifoRegions
    {
        int start1, size1, start2, size2;
        // written carries over between calls, so successive put or get calls continue one record
        // where the last call stopped.
        int written = 0;

        void put (juce::uint8* ring, const juce::uint8* source, int count) noexcept
        {
            copy (count, [&] (int ringIndex, int from, int n) { std::memcpy (ring + ringIndex, source + from, (size_t) n); });
        }

        void get (const juce::uint8* ring, juce::uint8* target, int count) noexcept
        {
            copy (count, [&] (int ringIndex, int to, int n) { std::memcpy (target + to, ring + ringIndex, (size_t) n); });
        }

    private:
        template <typename Copy>
        void copy (int count, Copy&& run) noexcept
        {
            // Fills region one, then region two. With size1 4 and size2 6, a 6-byte header goes 4
            // bytes at start1 and 2 at start2, and the next put starts at start2 + 2.
            for (int done = 0; done < count;)
            {
                const bool first = written < size1;
                const int ringIndex = first ? start1 + written : start2 + (written - size1);
                const int room = first ? size1 - written : size2 - (written - size1);
                const int n = std::min (room, count - done);
                run (ringIndex, done, n);
                done += n;
                written += n;
            }
        }
    };
}

ExternalMidiOutput::ExternalMidiOutput()
    : fifoData ((size_t) fifoBytes, true)
{
    // Reserved to the ring's size, so resizing it to one record in sendQueuedLocked stays within
    // capacity and does not reallocate.
    message.reserve ((size_t) fifoBytes);
}

ExternalMidiOutput::~ExternalMidiOutput()
{
    {
        const std::lock_guard<std::mutex> held (deviceLock);
        // The sender checks quitting under this lock after each wake-up and then stops. It is
        // joined before close, so from then on only this thread touches the device.
        quitting = true;
    }
    wakeSender.wake();
    if (sender.joinable())
        sender.join();
    close();
}

void ExternalMidiOutput::replace (std::unique_ptr<MidiOutputPort> newDevice)
{
    {
        // The audio thread never takes this lock: only the sending thread waits for the swap.
        const std::lock_guard<std::mutex> held (deviceLock);
        sendQueuedLocked(); // what the audio thread queued goes to the device it was meant for
        // The old device gets note-offs for every note it was left sounding, since the new one
        // never saw their note-ons.
        endSoundingNotesLocked();
        std::swap (device, newDevice);
        open = device != nullptr;

        // The sender starts once, with the first device, and not after quitting. While there is no
        // device it keeps draining the ring and discarding what it reads.
        if (device != nullptr && ! sender.joinable() && ! quitting)
            sender = std::thread ([this] { runSender(); });
    }
    newDevice.reset(); // the old device, released outside the lock
}

bool ExternalMidiOutput::close()
{
    const bool wasOpen = isOpen();
    replace (nullptr);
    return wasOpen;
}

bool ExternalMidiOutput::isOpen() const noexcept
{
    return open.load();
}

void ExternalMidiOutput::runSender()
{
    for (;;)
    {
        // Sleeps until the audio thread has queued something (or the output ends).
        wakeSender.wait();
        const std::lock_guard<std::mutex> held (deviceLock);
        if (quitting)
            return;
        senderWakeUps.fetch_add (1, std::memory_order_relaxed);
        sendQueuedLocked();
    }
}

bool ExternalMidiOutput::sendBlock (const juce::MidiBuffer& buffer, int channel, int baseNote) noexcept
{
    if (buffer.isEmpty())
        return true;

    bool queuedAll = true;
    for (const auto event : buffer)
    {
        const int size = event.numBytes;
        // An event that does not fit whole is dropped and counted rather than split, because the
        // sender reads records whole; the rest of the block still goes.
        if (size <= 0 || size > 0xffff || fifo.getFreeSpace() < headerBytes + size)
        {
            droppedEvents.fetch_add (1, std::memory_order_relaxed);
            queuedAll = false;
            continue;
        }

        juce::uint8 header[headerBytes];
        const auto sample = (juce::uint32) event.samplePosition;
        // The size is stored as two little-endian bytes, so at most 65535, and the sample position
        // as four. Example: a 3-byte note-on at sample 10 gives 3, 0, 10, 0, 0, 0.
        header[0] = (juce::uint8) (size & 0xff);
        header[1] = (juce::uint8) (size >> 8);
        for (int i = 0; i < 4; ++i)
            header[2 + i] = (juce::uint8) (sample >> (8 * i));

        // A note's status and note number are rewritten in a copy; any further bytes go as they are.
        juce::uint8 start[3] {};
        const int startSize = std::min (size, 3);
        std::memcpy (start, event.data, (size_t) startSize);
        rewriteBytesForDevice (start, size, channel, baseNote);

        FifoRegions regions {};
        fifo.prepareToWrite (headerBytes + size, regions.start1, regions.size1, regions.start2, regions.size2);
        regions.put (fifoData, header, headerBytes);
        regions.put (fifoData, start, startSize);
        regions.put (fifoData, event.data + startSize, size - startSize);
        // Header and bytes become ready in one finishedWrite, so any record the sender counts as
        // ready is complete.
        fifo.finishedWrite (headerBytes + size);
    }

    // Once per block, after every event of it is in: the sender takes them all.
    wakeSender.wake();
    return queuedAll;
}

void ExternalMidiOutput::sendQueuedLocked()
{
    // What was queued when it started: an audio thread that keeps queuing
    // cannot keep the lock held, and a replace waiting for it, forever.
    for (int queued = fifo.getNumReady(); queued >= headerBytes;)
    {
        juce::uint8 header[headerBytes];
        FifoRegions peek {};
        // Peeks at the header without finishing the read, then reads the whole record from the
        // same place.
        fifo.prepareToRead (headerBytes, peek.start1, peek.size1, peek.start2, peek.size2);
        peek.get (fifoData, header, headerBytes);

        const int size = header[0] | (header[1] << 8);
        juce::uint32 sample = 0;
        for (int i = 0; i < 4; ++i)
            sample |= (juce::uint32) header[2 + i] << (8 * i);

        FifoRegions record {};
        fifo.prepareToRead (headerBytes + size, record.start1, record.size1, record.start2, record.size2);
        message.resize ((size_t) (headerBytes + size));
        record.get (fifoData, message.data(), headerBytes + size);
        fifo.finishedRead (headerBytes + size);
        queued -= headerBytes + size;

        if (device != nullptr)
            sendToDeviceLocked (juce::MidiMessage (message.data() + headerBytes, size, (double) (juce::int32) sample));
    }

    // Drops counted on the audio thread are reported here, off it, and the count starts again.
    if (const int lost = droppedEvents.exchange (0, std::memory_order_relaxed); lost > 0)
        printTrace ("MIDI output: %d events dropped (the queue to the device was full)\n", lost);
}

void ExternalMidiOutput::sendToDeviceLocked (const juce::MidiMessage& m)
{
    device->sendMessageNow (m);
    if (m.isNoteOnOrOff())
        soundingOnDevice[(size_t) ((m.getChannel() - 1) * 128 + m.getNoteNumber())] = m.isNoteOn();
}

void ExternalMidiOutput::endSoundingNotesLocked()
{
    // Each flag is cleared even when there is no device, so a later device is not sent note-offs
    // for notes it never received.
    for (size_t i = 0; i < soundingOnDevice.size(); ++i)
        if (std::exchange (soundingOnDevice[i], false) && device != nullptr)
            device->sendMessageNow (juce::MidiMessage::noteOff ((int) i / 128 + 1, (int) i % 128));
}

juce::MidiMessage ExternalMidiOutput::rewriteForDevice (const juce::MidiMessage& message, int channel, int baseNote) noexcept
{
    const int size = message.getRawDataSize();
    if (size < 2 || size > 3)
        return message; // no note

    juce::uint8 bytes[3] {};
    std::memcpy (bytes, message.getRawData(), (size_t) size);
    rewriteBytesForDevice (bytes, size, channel, baseNote);
    return juce::MidiMessage (bytes, size, message.getTimeStamp());
}

void ExternalMidiOutput::rewriteBytesForDevice (juce::uint8* bytes, int size, int channel, int baseNote) noexcept
{
    const int status = size > 0 ? (bytes[0] & 0xf0) : 0;
    if ((status != 0x80 && status != 0x90) || size < 2)
        return;

    // A channel outside 1..16 keeps the message's own channel.
    if (channel >= 1 && channel <= 16)
        bytes[0] = (juce::uint8) (status | (channel - 1));

    if (baseNote != 36)
    {
        // Moves the note by baseNote − 36. With baseNote 48, note 40 becomes 52, while note 120
        // would become 132 and so stays 120.
        const int moved = bytes[1] + baseNote - 36;
        if (moved >= 0 && moved <= 127)
            bytes[1] = (juce::uint8) moved;
    }
}
