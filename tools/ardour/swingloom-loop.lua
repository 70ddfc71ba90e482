-- Plays a loop in a headless Ardour session through Swingloom and prints, per
-- pass, where the pass's downbeat sounded against the host's wrap.
-- swingloom-loop.sh runs it twice, with the settings in the environment:
--   "create" makes the session (tempo map, a range named Loop, a MIDI track
--            with Swingloom and the capture) and saves it;
--   "play"   loads it again once the shell has made the range the loop
--            range, loops it and prints LOOP and PASS lines.
-- Each phase ends the process without closing the session: closing a session
-- on the Dummy backend can hang while Ardour joins its process threads.

local phase = arg[1]

local function setting (name, default)
	local v = os.getenv (name)
	if v == nil or v == "" then return default end
	return v
end

local rate   = tonumber (setting ("LOOP_RATE", "48000"))
local block  = tonumber (setting ("LOOP_BLOCK", "512"))
local passes = tonumber (setting ("LOOP_PASSES", "17"))
local bars   = tonumber (setting ("LOOP_BARS", "1"))
local tempos = {}
for bpm in setting ("LOOP_TEMPOS", "129"):gmatch ("[^,]+") do tempos[#tempos + 1] = tonumber (bpm) end
-- Where the loop's last bar ends, in samples (each bar keeps one tempo).
local bar_line = 0
for bar = 1, bars do bar_line = bar_line + rate * 240 / tempos[math.min (bar, #tempos)] end
local folder = assert (os.getenv ("LOOP_SESSION"), "LOOP_SESSION names the session's folder")

local function finish ()
	io.stdout:flush ()
	AudioEngine:stop (false)
	os.exit (0)
end

ARDOUR.config ():set_hide_dummy_backend (false)
assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
assert (AudioEngine:set_sample_rate (rate) == 0, "rate refused")
assert (AudioEngine:set_buffer_size (block) == 0, "block size refused")
assert (AudioEngine:start () == 0, "engine did not start")

if phase == "create" then
	assert (create_session (folder, "loop", rate), "no session")

	-- Tempo map: the first tempo from bar 1, each next one from the next bar.
	local beat = Temporal.ticks_per_beat
	local tm = Temporal.TempoMap.fetch_writable ()
	for i, bpm in ipairs (tempos) do
		tm:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t.from_ticks (beat * 4 * (i - 1)))
	end
	Temporal.TempoMap.update (tm)
	tm = nil

	-- The loop's range in whole samples, as Ardour keeps a range drawn on
	-- the ruler's bar lines: the nearest sample to the bar line.
	local loop_end = math.floor (bar_line + 0.5)
	Session:locations ():add_range (Temporal.timepos_t (0), Temporal.timepos_t (loop_end)):set_name ("Loop")

	-- A MIDI track with Swingloom as instrument and the capture after it.
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, ARDOUR.PluginInfo (),
		nil, nil, 1, "Swingloom", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	local track = tracks:front ()
	local instrument = ARDOUR.LuaAPI.new_plugin (Session, "Swingloom", ARDOUR.PluginType.VST3, "")
	assert (not instrument:isnil (), "Swingloom not found: was the bundle scanned?")
	assert (track:add_processor_by_index (instrument, 0, nil, true) == 0, "could not add Swingloom")
	local capture = ARDOUR.LuaAPI.new_luaproc (Session, "Swingloom Capture")
	assert (not capture:isnil (), "capture script not found")
	assert (track:add_processor_by_index (capture, 1, nil, true) == 0, "could not add the capture")
	assert (Session:save_state ("") == 0, "session not saved")
	finish ()
end

assert (phase == "play", "usage: swingloom-loop.lua create|play")
assert (load_session (folder, "loop"), "could not load the session")
local loop = Session:locations ():auto_loop_location ()
assert (loop, "the session has no loop range")
local loop_start, loop_end = loop:start ():samples (), loop:_end ():samples ()
local capture = Session:route_by_name ("Swingloom"):to_track ():nth_plugin (1)
local shm = capture:to_insert ():plugin (0):to_luaproc ():shmem ()

print (string.format ("LOOP rate=%d block=%d tempos=%s bars=%d range=%d-%d bar-line=%.2f", rate, block,
	table.concat (tempos, ","), bars, loop_start, loop_end, bar_line))

Session:request_play_loop (true, true)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (math.floor (((passes + 0.5) * bar_line / rate + 1) * 1e6))
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)

-- The capture's log: runs (transport sample, length, engine clock) and
-- note-ons (offset in the run). A wrap is a run that starts at the loop's
-- start and does not continue the run before.
local used = shm:atomic_get_int (0)
local log = shm:to_int (1):array ()
local wraps, notes = {}, {}
local expected, run_clock = nil, 0
for i = 1, used, 4 do
	local kind, a, b, c = log[i], log[i + 1], log[i + 2], log[i + 3]
	if kind == 1 then
		if a == loop_start and a ~= expected then wraps[#wraps + 1] = c end
		expected, run_clock = a + b, c
	elseif kind == 2 then
		notes[#notes + 1] = run_clock + a
	end
end

-- Per pass: the offset from the wrap of every note-on within half a
-- sixteenth of it (negative: it sounded before the wrap, in the pass
-- before), and the number of note-ons from the wrap to the next one.
local half = rate * 7.5 / tempos[1]
for p = 1, math.min (passes, #wraps) do
	local wrap, next_wrap = wraps[p], wraps[p + 1] or math.huge
	local near, count = {}, 0
	for _, at in ipairs (notes) do
		if math.abs (at - wrap) < half then near[#near + 1] = string.format ("%+d", at - wrap) end
		if at >= wrap and at < next_wrap then count = count + 1 end
	end
	print (string.format ("PASS %d wrap=%d downbeat=%s notes=%d", p, wrap,
		#near > 0 and table.concat (near, ",") or "missing", count))
end
finish ()
