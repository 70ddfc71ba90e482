#include "HeadlessHost.h"

#include "HostOutput.h"
#include "X11Support.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>
#include <dlfcn.h>
#include <sys/resource.h>

namespace
{
    juce::String hexWord (const char* bytes)
    {
        juce::String s;
        for (int i = 0; i < 4; ++i)
            s << juce::String::toHexString ((int) (juce::uint8) bytes[i]).paddedLeft ('0', 2);
        return s.toUpperCase();
    }

    /** The class ID as four big-endian 32-bit words, as VST3 documents them. */
    juce::String formatClassId (const Steinberg::TUID cid)
    {
        // On non-Windows platforms a TUID holds the four words in big-endian order.
        return hexWord (cid) + "-" + hexWord (cid + 4) + "-" + hexWord (cid + 8) + "-" + hexWord (cid + 12);
    }

    juce::File findModuleBinary (const juce::File& bundle)
    {
        if (bundle.existsAsFile())
            return bundle;
        return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux")
                     .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    }

    /** The simulated transport: playing or stopped, a fixed tempo, 4/4, and a
        position that advances with every block. */
    class SimulatedPlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            info.setBpm (bpm);
            info.setTimeInSamples (timeInSamples);
            info.setTimeInSeconds ((double) timeInSamples / sampleRate);
            info.setPpqPosition (ppq);
            info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setIsLooping (loopPoints.hasValue());
            info.setLoopPoints (loopPoints);
            return info;
        }

        bool playing = true;
        double bpm = 120.0, ppq = 0.0, sampleRate = 48000.0;
        juce::int64 timeInSamples = 0;
        juce::Optional<LoopPoints> loopPoints;
    };

    constexpr int injectedNote = 60;

    /** What JUCE's VST3 hosting hands the component of a host state: it wraps
        the component's blob in an XML document ("IComponent", base64) and
        hands nothing over from data that is not such a document. */
    juce::MemoryBlock componentPartOf (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock component;
        if (auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* child = wrapper->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());
        return component;
    }

    /** The plug-in's own state inside what a hosted VST3 returns: the
        component's blob, less the private data a JUCE plug-in's VST3 client
        appends after it (an int64 0, a value tree, its size as an int64,
        "JUCEPrivateData"). */
    juce::MemoryBlock pluginPartOf (const juce::MemoryBlock& hostState)
    {
        auto component = componentPartOf (hostState);

        static const juce::String privateDataMarker ("JUCEPrivateData");
        const auto markerSize = (size_t) privateDataMarker.length();
        const auto size = component.getSize();
        const auto* bytes = static_cast<const char*> (component.getData());
        if (size >= markerSize + 16
            && juce::String (bytes + size - markerSize, markerSize) == privateDataMarker)
        {
            const auto privateSize = (juce::uint64) juce::ByteOrder::littleEndianInt64 (bytes + size - markerSize - 8);
            const auto trailer = markerSize + 16 + privateSize;
            if (privateSize <= size && trailer <= size)
                component.setSize (size - trailer);
        }
        return component;
    }

    const char* eventType (const juce::MidiMessage& m)
    {
        if (m.isNoteOn()) return "note-on";
        if (m.isNoteOff()) return "note-off";
        if (m.isController()) return "controller";
        if (m.isPitchWheel()) return "pitch-wheel";
        return "other";
    }
}

HeadlessHost::~HeadlessHost()
{
    if (plugin != nullptr)
    {
        plugin->releaseResources();
        plugin.reset();
    }
}

bool HeadlessHost::load (const juce::File& bundle, double sampleRate, int blockSize)
{
    formats.addFormat (new juce::VST3PluginFormat());
    auto* format = formats.getFormat (0);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        say ("ERROR: no VST3 plug-in found in " + bundle.getFullPathName());
        return false;
    }

    juce::String error;
    plugin = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        say ("ERROR: could not create the plug-in: " + error);
        return false;
    }

    plugin->enableAllBuses();
    return true;
}

bool HeadlessHost::describe (const juce::File& bundle) const
{
    const auto d = plugin->getPluginDescription();
    say ("NAME " + d.name);
    say ("MANUFACTURER " + d.manufacturerName);
    say ("VERSION " + d.version);
    say ("CATEGORY " + d.category);
    say ("FORMAT " + d.pluginFormatName);
    say ("IS_INSTRUMENT " + juce::String (d.isInstrument ? "yes" : "no"));
    say ("INPUTS " + juce::String (plugin->getTotalNumInputChannels()));
    say ("OUTPUTS " + juce::String (plugin->getTotalNumOutputChannels()));
    say ("INPUT_BUS " + (plugin->getBusCount (true) > 0 ? plugin->getBus (true, 0)->getName() : juce::String()));
    say ("OUTPUT_BUS " + (plugin->getBusCount (false) > 0 ? plugin->getBus (false, 0)->getName() : juce::String()));
    say ("ACCEPTS_MIDI " + juce::String (plugin->acceptsMidi() ? "yes" : "no"));
    say ("PRODUCES_MIDI " + juce::String (plugin->producesMidi() ? "yes" : "no"));
    say ("PROGRAMS " + juce::String (plugin->getNumPrograms()));
    say ("PARAMETERS " + juce::String (plugin->getParameters().size()));
    say ("HAS_EDITOR " + juce::String (plugin->hasEditor() ? "yes" : "no"));
    return printFactoryInfo (bundle);
}

bool printFactoryInfo (const juce::File& bundle)
{
    const auto binary = findModuleBinary (bundle);
    void* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        say ("ERROR: dlopen failed: " + juce::String (::dlerror()));
        return false;
    }

    using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*) ();
    auto getFactory = reinterpret_cast<GetFactory> (::dlsym (handle, "GetPluginFactory"));
    say ("EXPORT GetPluginFactory " + juce::String (getFactory != nullptr ? "yes" : "no"));
    if (getFactory == nullptr)
        return false;

    {
        auto* first = getFactory();
        auto* second = getFactory();
        say ("FACTORY_CALLS_DISTINCT " + juce::String (first != second ? "yes" : "no"));

        Steinberg::PFactoryInfo info;
        first->getFactoryInfo (&info);
        say ("FACTORY vendor=" + juce::String (info.vendor) + "|url=" + juce::String (info.url)
             + "|email=" + juce::String (info.email) + "|flags=" + juce::String (info.flags));

        Steinberg::IPluginFactory2* factory2 = nullptr;
        if (first->queryInterface (Steinberg::IPluginFactory2::iid, (void**) &factory2) == Steinberg::kResultOk
            && factory2 != nullptr)
        {
            for (Steinberg::int32 i = 0; i < factory2->countClasses(); ++i)
            {
                Steinberg::PClassInfo2 c;
                factory2->getClassInfo2 (i, &c);
                say ("CLASS " + juce::String (i) + " cid=" + formatClassId (c.cid)
                     + "|cardinality=0x" + juce::String::toHexString (c.cardinality).toUpperCase()
                     + "|category=" + juce::String (c.category) + "|name=" + juce::String (c.name)
                     + "|flags=" + juce::String ((int) c.classFlags)
                     + "|subcategories=" + juce::String (c.subCategories)
                     + "|vendor=" + juce::String (c.vendor) + "|version=" + juce::String (c.version)
                     + "|sdk=" + juce::String (c.sdkVersion));
            }
            factory2->release();
        }

        second->release();
        first->release();
    }

    // The module stays loaded: JUCE's own loader holds it as well.
    return true;
}

bool HeadlessHost::play (const PlayOptions& options)
{
    SimulatedPlayHead playHead;
    playHead.bpm = options.bpm;
    playHead.sampleRate = options.sampleRate;

    plugin->setPlayHead (&playHead);
    plugin->prepareToPlay (options.sampleRate, options.blockSize);

    const auto totalSamples = options.totalSamples();
    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());

    juce::AudioBuffer<float> audio (channels, options.blockSize);
    juce::MidiBuffer midi;
    juce::MidiMessageSequence recorded;
    int noteOns = 0, noteOffs = 0, others = 0;

    swingloom::sim::SimulatedHost transport (options.behaviour());
    size_t stretchesSeen = 0;

    while (transport.playing())
    {
        const auto report = transport.nextBlock();
        const auto start = (juce::int64) report.runSample;
        const auto length = (juce::int64) report.numSamples;
        playHead.playing = report.playing;
        playHead.sampleRate = report.sampleRate;
        if (report.playing)
        {
            playHead.bpm = report.bpm;
            playHead.timeInSamples = report.timeInSamples.value_or (0);
            playHead.ppq = report.ppq.value_or (0.0);
            if (report.loop.has_value())
                playHead.loopPoints = juce::AudioPlayHead::LoopPoints { report.loop->first, report.loop->second };
        }

        audio.setSize (channels, (int) length, false, false, true);
        audio.clear();
        midi.clear();

        for (auto at : options.injectedNotes)
        {
            // The note-off follows the note-on, or ends the run when that comes first.
            const auto off = juce::jmin (at + PlayOptions::injectedNoteLength, totalSamples - 1);
            if (at >= start && at < start + length)
                midi.addEvent (juce::MidiMessage::noteOn (1, injectedNote, (juce::uint8) 100), (int) (at - start));
            if (off >= start && off < start + length)
                midi.addEvent (juce::MidiMessage::noteOff (1, injectedNote), (int) (off - start));
        }

        plugin->processBlock (audio, midi);

        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            const auto at = start + meta.samplePosition;
            if (m.isNoteOn()) ++noteOns;
            else if (m.isNoteOff()) ++noteOffs;
            else ++others;

            juce::String line;
            line << "EVENT " << at << " " << eventType (m);
            if (m.isNoteOnOrOff())
                line << " note=" << m.getNoteNumber() << " channel=" << m.getChannel()
                     << " velocity=" << (int) m.getVelocity();
            say (line);

            // In ticks of 960 per quarter note along the tempo map, the passes one after the other.
            auto stamped = m;
            stamped.setTimeStamp (transport.quartersPlayedAt ((double) at) * 960.0);
            recorded.addEvent (stamped);
        }

        // The host wrapped back to the loop's start inside the block or at its end.
        const auto& stretches = transport.stretches();
        for (; stretchesSeen < stretches.size(); ++stretchesSeen)
            if (stretches[stretchesSeen].beginsPass)
                say ("LOOP " + juce::String (stretches[stretchesSeen].runSample) + " ppq=" + juce::String (options.loopStartPpq()));
    }
    // A wrap on the run's last sample begins a pass the run no longer plays.
    if (transport.beginsPassNext())
        say ("LOOP " + juce::String (totalSamples) + " ppq=" + juce::String (options.loopStartPpq()));

    plugin->releaseResources();
    plugin->setPlayHead (nullptr);

    say ("SUMMARY note-on=" + juce::String (noteOns) + " note-off=" + juce::String (noteOffs)
         + " other=" + juce::String (others) + " samples=" + juce::String (totalSamples));

    if (options.midiFile != juce::File())
    {
        juce::MidiFile file;
        file.setTicksPerQuarterNote (960);
        recorded.updateMatchedPairs();
        file.addTrack (recorded);
        options.midiFile.deleteFile();
        juce::FileOutputStream out (options.midiFile);
        if (! out.openedOk() || ! file.writeTo (out))
        {
            say ("ERROR: could not write " + options.midiFile.getFullPathName());
            return false;
        }
        say ("MIDI_FILE " + options.midiFile.getFullPathName());
    }
    return true;
}

bool HeadlessHost::checkAudioPassThrough (double sampleRate, int blockSize)
{
    plugin->prepareToPlay (sampleRate, blockSize);
    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> audio (channels, blockSize);
    juce::MidiBuffer midi;
    float maxDifference = 0.0f;

    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                audio.setSample (ch, i, (float) std::sin ((block * blockSize + i) * 0.01 * (ch + 1)) * 0.5f);

        juce::AudioBuffer<float> expected (audio);
        midi.clear();
        plugin->processBlock (audio, midi);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                maxDifference = juce::jmax (maxDifference, std::abs (audio.getSample (ch, i) - expected.getSample (ch, i)));
    }

    plugin->releaseResources();
    say ("AUDIO channels=" + juce::String (channels) + " maxdiff=" + juce::String (maxDifference, 9));
    return true;
}

bool HeadlessHost::saveState (const juce::File& file)
{
    // A plug-in may hold its state back until it has settled (a JUCE plug-in's
    // timers fire on the message thread): keep asking for a while, and never
    // save an empty state as if it were the plug-in's.
    constexpr int waitLimitMs = 3000, pollMs = 20;
    juce::MemoryBlock state;
    const auto started = juce::Time::getMillisecondCounter();
    for (;;)
    {
        plugin->getStateInformation (state);
        if (pluginPartOf (state).getSize() > 0 || juce::Time::getMillisecondCounter() - started >= (juce::uint32) waitLimitMs)
            break;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (pollMs);
    }

    const auto waited = (int) (juce::Time::getMillisecondCounter() - started);
    if (pluginPartOf (state).getSize() == 0)
    {
        say ("ERROR: the plug-in's state was still empty after " + juce::String (waited) + " ms; nothing saved");
        return false;
    }

    file.deleteFile();
    if (! file.replaceWithData (state.getData(), state.getSize()))
    {
        say ("ERROR: could not write state to " + file.getFullPathName());
        return false;
    }
    say ("STATE_SAVED bytes=" + juce::String ((int) state.getSize()) + " plugin_bytes="
         + juce::String ((int) pluginPartOf (state).getSize()) + " waited_ms=" + juce::String (waited)
         + " file=" + file.getFullPathName());
    return true;
}

bool HeadlessHost::loadState (const juce::File& file)
{
    juce::MemoryBlock state;
    if (! file.loadFileAsData (state))
    {
        say ("ERROR: could not read state from " + file.getFullPathName());
        return false;
    }
    // JUCE drops data it cannot read as a VST3 host state without a word: say so.
    if (componentPartOf (state).isEmpty())
    {
        say ("ERROR: " + file.getFullPathName() + " holds no VST3 host state; nothing reached the plug-in");
        return false;
    }
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    say ("STATE_LOADED bytes=" + juce::String ((int) state.getSize()));
    return true;
}

bool HeadlessHost::loadPluginState (const juce::File& file)
{
    juce::MemoryBlock pluginState;
    if (! file.loadFileAsData (pluginState))
    {
        say ("ERROR: could not read state from " + file.getFullPathName());
        return false;
    }

    // JUCE's VST3 hosting hands the component the base64 "IComponent" part of its own wrapper.
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (wrapper, state);

    plugin->setStateInformation (state.getData(), (int) state.getSize());
    say ("PLUGIN_STATE_LOADED bytes=" + juce::String ((int) pluginState.getSize()));
    return true;
}

void HeadlessHost::idle (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    say ("IDLED ms=" + juce::String (milliseconds));
}

bool HeadlessHost::printPluginStateXml() const
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    // The plug-in's part is JUCE's binary XML.
    const auto component = pluginPartOf (state);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize()))
    {
        say ("STATE_XML_BEGIN");
        say (xml->toString());
        say ("STATE_XML_END");
        return true;
    }

    say ("STATE_XML none bytes=" + juce::String ((int) component.getSize()));
    return false;
}

//==============================================================================
struct HeadlessHost::OpenEditor
{
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::DocumentWindow window { "Swingloom", juce::Colours::black, 0, true };
};

namespace juce
{
    // JUCE's own Linux message loop step (juce_linux_Messaging.cpp): dispatches the
    // next event, waiting for one when none is pending.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    /** Lets the plug-in's window map and paint. */
    constexpr int editorSettleMs = 1500;
    /** After closing, long enough for what the plug-in posted (block
        notifications, change broadcasts, timers) to be delivered. */
    constexpr int editorClosePumpMs = 300;

    void runMessageLoop (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** Runs the message loop the way a desktop application's does: waiting in
        poll until an event arrives. (runDispatchLoopUntil instead checks for
        events every millisecond, a thousand wake-ups a second that a
        measurement of the plug-in's own idle cost must not include.) Events
        come at least every 33 ms while the editor is open (its timer). */
    void runMessageLoopWaitingForEvents (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }
}

std::unique_ptr<HeadlessHost::OpenEditor> HeadlessHost::openEditor()
{
    auto open = std::make_unique<OpenEditor>();
    open->editor.reset (plugin->createEditorIfNeeded());
    if (open->editor == nullptr)
    {
        say ("ERROR: the plug-in gave no editor");
        return nullptr;
    }

    open->window.setUsingNativeTitleBar (false);
    open->window.setTitleBarHeight (0);
    open->window.setContentNonOwned (open->editor.get(), true);
    open->window.setTopLeftPosition (0, 0);
    open->window.setVisible (true);
    open->window.toFront (false);
    runMessageLoop (editorSettleMs);
    return open;
}

void HeadlessHost::reportEditorSize (const OpenEditor& open)
{
    say ("EDITOR width=" + juce::String (open.editor->getWidth()) + " height=" + juce::String (open.editor->getHeight()));
}

void HeadlessHost::reportIdleCost (int milliseconds)
{
    // The process's own CPU time (every thread, user and system) over the
    // window: what an open, untouched editor costs beside the host's idle loop.
    const auto cpuSeconds = []
    {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
        return seconds (usage.ru_utime) + seconds (usage.ru_stime);
    };

    const double cpuBefore = cpuSeconds();
    const double wallBefore = juce::Time::getMillisecondCounterHiRes();
    runMessageLoopWaitingForEvents (milliseconds);
    const double cpuMs = (cpuSeconds() - cpuBefore) * 1000.0;
    const double wallMs = juce::Time::getMillisecondCounterHiRes() - wallBefore;

    say ("EDITOR_IDLE wall_ms=" + juce::String (juce::roundToInt (wallMs)) + " cpu_ms=" + juce::String (cpuMs, 1)
         + " cpu_percent=" + juce::String (wallMs > 0.0 ? 100.0 * cpuMs / wallMs : 0.0, 2));
}

void HeadlessHost::closeEditor (std::unique_ptr<OpenEditor> open)
{
    open->window.clearContentComponent();
    open->editor.reset();
    open.reset();
    runMessageLoop (editorClosePumpMs);
    sayInBoth ("EDITOR_CLOSED");
}

bool HeadlessHost::snapshotEditor (const EditorOptions& options)
{
    if (options.reopen)
    {
        auto first = openEditor();
        if (first == nullptr)
            return false;
        reportEditorSize (*first);
        closeEditor (std::move (first));
    }

    auto open = openEditor();
    if (open == nullptr)
        return false;

    if (options.size.has_value())
    {
        // As a user dragging the host's window edge: the hosted view checks the
        // size with the plug-in's constrainer before it takes it.
        open->editor->setSize (options.size->x, options.size->y);
        runMessageLoop (editorSettleMs);
    }
    reportEditorSize (*open);
    if (options.idleMs > 0)
        reportIdleCost (options.idleMs);

    // A hosted VST3 editor paints into its own X window, which the host's
    // component snapshot cannot see: read the editor's area of the screen back
    // instead (without the window's border).
    // On a busy machine the X server may show the resized window late: read
    // until two reads a beat apart agree, for a few seconds at most.
    const auto bounds = open->editor->getScreenBounds();
    std::vector<std::uint32_t> pixels, before;
    bool read = readScreenArea (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), pixels);
    for (int attempt = 0; read && attempt < 20 && pixels != before; ++attempt)
    {
        before = std::move (pixels);
        runMessageLoop (250);
        read = readScreenArea (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), pixels);
    }
    juce::Image image (juce::Image::RGB, juce::jmax (1, bounds.getWidth()), juce::jmax (1, bounds.getHeight()), true);
    if (read)
    {
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < bounds.getHeight(); ++y)
            for (int x = 0; x < bounds.getWidth(); ++x)
                data.setPixelColour (x, y, juce::Colour (0xFF000000u | pixels[(size_t) (y * bounds.getWidth() + x)]));
    }

    closeEditor (std::move (open));

    if (! read)
    {
        say ("ERROR: could not read the screen back");
        return false;
    }

    const auto& png = options.png;
    png.deleteFile();
    juce::FileOutputStream out (png);
    juce::PNGImageFormat format;
    if (! out.openedOk() || ! format.writeImageToStream (image, out))
    {
        say ("ERROR: could not write " + png.getFullPathName());
        return false;
    }
    say ("SNAPSHOT " + png.getFullPathName());
    return true;
}

//==============================================================================
std::vector<swingloom::sim::TempoMap::Point> HeadlessHost::PlayOptions::tempoPoints() const
{
    // Laid along the song from where the run starts: a ramp up to the end of
    // the song the run plays, a jump at a sample of the run at the starting tempo.
    std::vector<swingloom::sim::TempoMap::Point> points { { startPpq, bpm, rampToBpm.has_value() } };
    if (rampToBpm.has_value())
        points.push_back ({ songEndPpq(), *rampToBpm });
    if (tempoJump.has_value())
        points.push_back ({ startPpq + (double) tempoJump->sample * bpm / (60.0 * sampleRate), tempoJump->bpm });
    return points;
}

swingloom::sim::HostBehaviour HeadlessHost::PlayOptions::behaviour() const
{
    swingloom::sim::HostBehaviour host;
    host.sampleRate = sampleRate;
    host.tempo = tempoPoints();
    host.startQuarter = startPpq;
    if (loopLastBar > 0)
        host.loop = std::pair { loopStartPpq(), loopEndPpq() };
    host.loopInWholeSamples = loopInWholeSamples;
    host.cutsAtLoopEnd = ! loopUncut;
    host.blockSizes = { blockSize };
    host.ppqRounding = ppqRounding;
    host.jitterSamples = ppqJitterSamples;
    host.reportsRampStartTempo = reportsRampStartTempo;
    host.rampsEvenlyInTime = rampsEvenlyInTime;
    // JUCE's VST3 wrapper in the plug-in clamps the sample position itself.
    host.clampsSamplePosition = false;
    host.samplesToPlay = totalSamples();
    if (! playing)
        host.stops.push_back ({ 0, host.samplesToPlay, std::nullopt });
    else if (stopAtSample >= 0)
        host.stops.push_back ({ stopAtSample, host.samplesToPlay, std::nullopt });
    // A locate while the transport rolls, as Ardour makes it: one stopped
    // cycle at the new position, then on from there.
    for (const auto& locate : locates)
        host.stops.push_back ({ locate.sample, 1, locate.quarter });
    std::sort (host.stops.begin(), host.stops.end(), [] (const auto& a, const auto& b) { return a.atRunSample < b.atRunSample; });
    return host;
}

bool HeadlessHost::PlayOptions::reachesLoop() const
{
    return loopLastBar > 0 && startPpq < loopEndPpq();
}

double HeadlessHost::PlayOptions::songEndPpq() const
{
    return reachesLoop() ? loopEndPpq() : startPpq + bars * 4.0;
}

double HeadlessHost::PlayOptions::songEndSample() const
{
    const swingloom::sim::TempoMap map (sampleRate, tempoPoints(), rampsEvenlyInTime);
    return map.sampleAt (songEndPpq()) - map.sampleAt (startPpq);
}

juce::int64 HeadlessHost::PlayOptions::totalSamples() const
{
    // Bars of four quarter notes along the tempo map: up to the loop's end,
    // then whole passes, then the rest of one more.
    const swingloom::sim::TempoMap map (sampleRate, tempoPoints(), rampsEvenlyInTime);
    const double from = map.sampleAt (startPpq);
    const double quarterNotes = bars * 4.0;
    const double toLoopEnd = loopEndPpq() - startPpq;
    if (! reachesLoop() || quarterNotes <= toLoopEnd)
        return (juce::int64) std::llround (map.sampleAt (startPpq + quarterNotes) - from);

    const double passStart = map.sampleAt (loopStartPpq()), passEnd = map.sampleAt (loopEndPpq());
    const double passQuarterNotes = loopEndPpq() - loopStartPpq();
    const double passes = std::floor ((quarterNotes - toLoopEnd) / passQuarterNotes);
    const double rest = quarterNotes - toLoopEnd - passes * passQuarterNotes;
    return (juce::int64) std::llround (passEnd - from + passes * (passEnd - passStart)
                                       + map.sampleAt (loopStartPpq() + rest) - passStart);
}
