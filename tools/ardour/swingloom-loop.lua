-- Plays a loop in a headless Ardour session through Swingloom and judges
-- every note against Ardour's own tempo grid. swingloom-loop.sh runs it with
-- the settings in the environment (see there):
--   "create" makes the session (tempo map, a range named Loop, a MIDI track
--            with Swingloom and the capture) and saves it;
--   "play"   loads it again once the shell has made the range the loop
--            range, loops it (locating, or stopping and starting again
--            where it stood, where asked), stops, prints a line per pass and
--            the verdict, and exits with 1 on any fault.
-- Each phase ends as a host quits: the engine stopped, then the session
-- closed, which joins the session's threads and releases the plug-in, then
-- the process exits. A process that exits with its session open runs its
-- libraries' static destructors under those threads, and at times crashed
-- there after the verdict was printed. (Closing a session while the Dummy
-- backend still runs can hang while Ardour joins its process threads.)

local phase = arg[1]

local function setting (name, default)
	local v = os.getenv (name)
	if v == nil or v == "" then return default end
	return v
end

local rate   = tonumber (setting ("LOOP_RATE", "48000"))
local block  = tonumber (setting ("LOOP_BLOCK", "512"))
local speed  = tonumber (setting ("LOOP_SPEED", "1"))
local passes = tonumber (setting ("LOOP_PASSES", "17"))
local bars   = tonumber (setting ("LOOP_BARS", "1"))
-- The loop's first quarter note: it starts on the bar line of LOOP_FROM.
local from_quarter = 4 * (tonumber (setting ("LOOP_FROM", "1")) - 1)
local folder = assert (os.getenv ("LOOP_SESSION"), "LOOP_SESSION names the session's folder")
-- In place of the plug-in, swingloom-reference.lua: a groove that is right
-- by the verdict's own rules, which every row must pass.
local reference = setting ("LOOP_REFERENCE", "") ~= ""
local beat   = Temporal.ticks_per_beat

-- The tempo map: "120,110@2" is 120 BPM from the start and 110 from quarter
-- note 2 (beat 3); "120-140,140" ramps from 120 to 140 over bar 1, then
-- stays at 140. An item without "@" starts at the bar of its place in the list.
local tempos = {}
for item in setting ("LOOP_TEMPOS", "129"):gmatch ("[^,]+") do
	local from, to, at = item:match ("^([%d.]+)%-([%d.]+)@?([%d.]*)$")
	if not from then
		from, at = item:match ("^([%d.]+)@?([%d.]*)$")
		to = from
	end
	assert (from, "a tempo is BPM, BPM-ENDBPM, either with @QUARTER: " .. item)
	local quarter = at ~= "" and tonumber (at) or 4 * #tempos
	assert (#tempos > 0 or quarter == 0, "the first tempo starts at quarter note 0")
	assert (#tempos == 0 or quarter > tempos[#tempos].quarter, "tempos go in order: " .. item)
	tempos[#tempos + 1] = { bpm = tonumber (from), to = tonumber (to), quarter = quarter }
end
-- Whether the tempo ramps at quarter note q, and the tempo point in force there.
local function point_at (q)
	local found = tempos[1]
	for _, t in ipairs (tempos) do
		if t.quarter <= q then found = t end
	end
	return found
end
local function ramps_at (q)
	local t = point_at (q)
	local i = 0
	for j, u in ipairs (tempos) do if u == t then i = j end end
	return t.bpm ~= t.to and tempos[i + 1] ~= nil
end

-- Locates while looping: "9917@2,30000@4" locates to sample 9917 in pass 2
-- and to sample 30000 in pass 4, each once the pass is halfway. Stops: "2,5"
-- stops the transport once pass 2 and pass 5 are halfway, and starts it
-- again where it stood a quarter of a second (of the engine's time) later.
local locates = {}
for target, pass in setting ("LOOP_LOCATES", ""):gmatch ("(%d+)@(%d+)") do
	locates[#locates + 1] = { to = tonumber (target), pass = tonumber (pass) }
end
for pass in setting ("LOOP_STOPS", ""):gmatch ("(%d+)") do
	locates[#locates + 1] = { pass = tonumber (pass) }
end
table.sort (locates, function (a, b) return a.pass < b.pass end)

-- The phase's own references to the session's objects are dropped before it
-- ends, so that closing the session releases the plug-in.
local function finish (code)
	io.stdout:flush ()
	AudioEngine:stop (false)
	collectgarbage ()
	close_session ()
	os.exit (code)
end

-- The Dummy backend runs its engine cycles faster than real time when asked
-- ("10x Speed"); every cycle is still processed whole, as at normal speed.
local function driver_of (factor)
	local names = { [0.5] = "Half Speed", [1] = "Normal Speed", [2] = "Double Speed" }
	return names[factor] or string.format ("%dx Speed", factor)
end

ARDOUR.config ():set_hide_dummy_backend (false)
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (not backend:isnil (), "no Dummy backend")
local drivers = {}
for d in backend:enumerate_drivers ():iter () do drivers[#drivers + 1] = d end
assert (backend:set_driver (driver_of (speed)) == 0,
	"no driver for speed " .. speed .. "; the Dummy backend has: " .. table.concat (drivers, ", "))
assert (AudioEngine:set_sample_rate (rate) == 0, "rate refused")
assert (AudioEngine:set_buffer_size (block) == 0, "block size refused")
assert (AudioEngine:start () == 0, "engine did not start")

local function quarter_at (q) return Temporal.timepos_t.from_ticks (math.floor (q * beat + 0.5)) end

if phase == "create" then
	assert (create_session (folder, "loop", rate), "no session")

	-- Tempo points are set from the last to the first: Ardour works out a
	-- ramp towards the point after it when the ramp is set.
	local tm = Temporal.TempoMap.fetch_writable ()
	for i = #tempos, 1, -1 do
		local t = tempos[i]
		tm:set_tempo (Temporal.Tempo (t.bpm, t.to, 4), quarter_at (t.quarter))
	end
	Temporal.TempoMap.update (tm)
	tm = nil

	-- The loop's range drawn on the ruler's bar lines: Ardour keeps its end
	-- on the bar line after the loop's last bar and wraps on the sample its
	-- tempo map gives that bar line (at or before it). Or, with LOOP_END
	-- "nearest", a range set in whole samples, its end on the sample nearest
	-- the bar line (which may lie after it).
	local loop_end = quarter_at (from_quarter + 4 * bars)
	if setting ("LOOP_END", "bar") == "nearest" then
		local bar_line = Temporal.TempoMap.read ():convert_duration (Temporal.timecnt_t.from_ticks (loop_end:ticks (),
			Temporal.timepos_t (0)), Temporal.timepos_t (0), Temporal.TimeDomain.AudioTime):magnitude ()
		loop_end = Temporal.timepos_t (math.floor (bar_line * rate / Temporal.superclock_ticks_per_second () + 0.5))
	end
	Session:locations ():add_range (quarter_at (from_quarter), loop_end):set_name ("Loop")

	-- A MIDI track with Swingloom as instrument and the capture after it.
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, ARDOUR.PluginInfo (),
		nil, nil, 1, "Swingloom", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	local track = tracks:front ()
	local instrument
	if reference then
		instrument = ARDOUR.LuaAPI.new_luaproc (Session, "Swingloom Reference")
	else
		instrument = ARDOUR.LuaAPI.new_plugin (Session, "Swingloom", ARDOUR.PluginType.VST3, "")
	end
	assert (not instrument:isnil (), "Swingloom not found: was the bundle scanned?")
	assert (track:add_processor_by_index (instrument, 0, nil, true) == 0, "could not add Swingloom")
	local capture = ARDOUR.LuaAPI.new_luaproc (Session, "Swingloom Capture")
	assert (not capture:isnil (), "capture script not found")
	assert (track:add_processor_by_index (capture, 1, nil, true) == 0, "could not add the capture")
	-- The plug-in hands over a state only once it has settled; until then
	-- the session would keep none.
	if setting ("LOOP_SAVE", "") ~= "" then ARDOUR.LuaAPI.usleep (1500000) end
	assert (Session:save_state ("") == 0, "session not saved")
	tracks, track, instrument, capture = nil, nil, nil, nil
	finish (0)
end

assert (phase == "play", "usage: swingloom-loop.lua create|play")
assert (load_session (folder, "loop"), "could not load the session")
local loaded_at = ARDOUR.LuaAPI.monotonic_time ()
local loop = Session:locations ():auto_loop_location ()
assert (loop, "the session has no loop range")
local loop_start, loop_end = loop:start ():samples (), loop:_end ():samples ()
local track = Session:route_by_name ("Swingloom"):to_track ()
local shm = track:nth_plugin (1):to_insert ():plugin (0):to_luaproc ():shmem ()

-- Where Ardour's tempo map puts every sixteenth of the loop, through its own
-- conversion, and last the bar line that ends the loop.
local tm = Temporal.TempoMap.read ()
local grid = {}
for k = 0, 16 * bars do grid[k + 1] = tm:sample_at (quarter_at (from_quarter + k / 4)) end
tm = nil
-- Every sixteenth within 8 samples of its place; along a ramp, and on the
-- step after one, within a millisecond (Ardour reports a ramp's start tempo:
-- the plug-in learns the ramp from the positions it reports); in the beat
-- after a tempo change, within 8 samples and the rounding of Ardour's first
-- report at the new tempo (half a 1920th of a quarter).
local function tolerance_of (k)
	local q = from_quarter + k / 4
	if ramps_at (q) or (q > 0 and ramps_at (q - 0.25)) then return rate / 1000 end
	for i = 2, #tempos do
		local t = tempos[i]
		if q > t.quarter and q < t.quarter + 1 then return 8 + rate * 60 / t.to / 3840 end
	end
	return 8
end
local tolerance = 8
for k = 0, 16 * bars do tolerance = math.max (tolerance, tolerance_of (k)) end
if reference then
	local listing = track:nth_plugin (0):to_insert ():plugin (0):to_luaproc ():shmem ()
	local samples = listing:to_int (1):array ()
	for k, g in ipairs (grid) do samples[k] = g end
	listing:atomic_set_int (0, #grid)
end

print (string.format ("LOOP rate=%d block=%d speed=%s tempos=%s bars=%d range=%d-%d sixteenths=%d tolerance=%g",
	rate, block, speed, setting ("LOOP_TEMPOS", "129"), bars, loop_start, loop_end, #grid - 1, tolerance))

-- The capture's log, read as it grows: runs (transport sample, length,
-- engine clock), cycles in which the transport stood and notes came, and
-- notes (offset in the run or cycle). A pass starts where a run starts at
-- the loop's start without continuing the run before.
local runs, events = {}, {}
local read_upto, last_run = 0, nil
local started_passes = 0
local function read_log ()
	local used = shm:atomic_get_int (0)
	local log = shm:to_int (1):array ()
	for i = read_upto + 1, used, 4 do
		local kind, a, b, c = log[i], log[i + 1], log[i + 2], log[i + 3]
		if kind == 1 then
			local continues = last_run and not last_run.stood and a == last_run.at + last_run.length
				and c == last_run.clock + last_run.length
			last_run = { at = a, length = b, clock = c, continues = continues }
			runs[#runs + 1] = last_run
			if a == loop_start and not continues then started_passes = started_passes + 1 end
		elseif kind == 4 then
			last_run = { at = a, length = b, clock = c, stood = true }
		elseif last_run then
			events[#events + 1] = { on = kind == 2, clock = last_run.clock + a, note = b, velocity = c, run = #runs,
				stood = last_run.stood }
		end
	end
	read_upto = used
end

-- Plays until the pass after the last is under way; a wall-clock limit
-- turns an engine that stalls into a failure instead of a hang.
local seconds_per_pass = (loop_end - loop_start) / rate / speed
local deadline = loaded_at + 1e6 * (60 + 3 * seconds_per_pass * (passes + 1 + #locates))
-- Loop play from the loop's start, or from where LOOP_START says.
local start = tonumber (setting ("LOOP_START", tostring (loop_start)))
if start == loop_start then
	Session:request_play_loop (true, true)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
else
	Session:request_play_loop (true, false)
	Session:request_locate (start, false, ARDOUR.LocateTransportDisposition.MustRoll, ARDOUR.TransportRequestSource.TRS_UI)
end
local next_locate = 1
while started_passes <= passes and ARDOUR.LuaAPI.monotonic_time () < deadline do
	ARDOUR.LuaAPI.usleep (2000)
	read_log ()
	local l = locates[next_locate]
	if l and started_passes >= l.pass and last_run and not last_run.stood and last_run.at > (loop_start + loop_end) / 2 then
		if l.to then
			Session:request_locate (l.to, false, ARDOUR.LocateTransportDisposition.MustRoll, ARDOUR.TransportRequestSource.TRS_UI)
		else
			Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
			while Session:transport_rolling () and ARDOUR.LuaAPI.monotonic_time () < deadline do ARDOUR.LuaAPI.usleep (1000) end
			ARDOUR.LuaAPI.usleep (math.floor (250000 / speed))
			-- A stop ends loop play: loop again, from where the transport stood.
			Session:request_play_loop (true, false)
			Session:request_locate (Session:transport_sample (), false, ARDOUR.LocateTransportDisposition.MustRoll,
				ARDOUR.TransportRequestSource.TRS_UI)
			while not Session:transport_rolling () and ARDOUR.LuaAPI.monotonic_time () < deadline do ARDOUR.LuaAPI.usleep (1000) end
			read_log ()
		end
		next_locate = next_locate + 1
	end
end
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (200000)
read_log ()

local faults = 0
if started_passes <= passes then
	print (string.format ("FAULT Ardour played %d of %d passes before the time ran out", started_passes - 1, passes))
	faults = faults + 1
end
if next_locate <= #locates then
	print (string.format ("FAULT %d of %d locates and stops were not made", #locates - next_locate + 1, #locates))
	faults = faults + 1
end

-- Stretches the transport played without a jump: a pass from a wrap, or
-- what follows a locate, up to the next jump or the stop.
local stretches = {}
for i, run in ipairs (runs) do
	if not run.continues then
		local before = runs[i - 1]
		local kind = #stretches == 0 and "start"
			or (run.at == loop_start and before.at + before.length == loop_end and "wrap")
			or (run.at == before.at + before.length and "restart")
			or "locate"
		stretches[#stretches + 1] = { kind = kind, first = i, last = i, notes = {} }
	else
		stretches[#stretches].last = i
	end
end

-- Each note-on goes to its stretch, each note-off to the note-on it ends. A
-- note-on while the transport stands, or at a pitch still sounding, is a
-- fault: a synth would hold such a note. (Whether a note still sounds once
-- the transport stopped cannot be told here: Ardour ends the notes it hands
-- on when its transport stops. The playback oracle checks that.)
local sounding = {}
local function hangs (text, ...)
	print (string.format ("FAULT " .. text, ...))
	faults = faults + 1
end
for _, e in ipairs (events) do
	local run = runs[e.run]
	if e.on and (e.stood or not run) then
		hangs ("a note-on at clock %d while the transport stood", e.clock)
	elseif e.on then
		local note = { clock = e.clock, at = run.at + (e.clock - run.clock), velocity = e.velocity }
		local s = stretches[#stretches]
		for j = #stretches, 1, -1 do
			if stretches[j].first <= e.run then s = stretches[j]; break end
		end
		s.notes[#s.notes + 1] = note
		if sounding[e.note] then hangs ("a note-on at transport sample %d while its pitch still sounded", note.at) end
		sounding[e.note] = note
	elseif sounding[e.note] then
		sounding[e.note].off = e.clock
		sounding[e.note] = nil
	end
end

-- The verdict per stretch: every sixteenth of the loop that the stretch
-- plays sounds once, within the tolerance of where Ardour's grid puts it;
-- nothing sounds for a sixteenth it does not play, nor at the loop's end;
-- every note lasts 0.85 of its step unless the stretch ends first. Where a
-- stretch starts or ends off the loop's points (the start, a locate, the
-- stop), a sixteenth within the tolerance of that end may sound or not.
-- Where play starts, locates or starts again inside a ramp that no earlier
-- stretch played through, the first run plays at the tempo Ardour reports,
-- the ramp's start: a sixteenth may lie as far from its place as that tempo
-- puts it from the run's start (where it does not reach it within the run,
-- on the next run's first sample); from the second run on, the positions
-- show the ramp. Where an earlier stretch played the place, its reports
-- showed how the ramp runs there.
local velocities
local pass = 0
for i, s in ipairs (stretches) do
	local first, last = runs[s.first], runs[s.last]
	local from, to = first.at, last.at + last.length
	local ends_at_clock = last.clock + last.length
	local at_from = 1
	for k = 1, #grid do
		if grid[k] <= from then at_from = k end
	end
	local played_before = false
	for j = 1, i - 1 do
		local e = stretches[j]
		if runs[e.first].at <= from and runs[e.last].at + runs[e.last].length >= from + first.length then played_before = true end
	end
	local starts_in_ramp = s.kind ~= "wrap" and not played_before and ramps_at (from_quarter + (at_from - 1) / 4)
	-- Where the ramp's start tempo puts sixteenth k from the run's start.
	local from_sixteenth = at_from - 1 + (from - grid[at_from]) / (grid[math.min (at_from + 1, #grid)] - grid[at_from] + 1e-9)
	local start_step = rate * 15 / point_at (from_quarter + from_sixteenth / 4).bpm
	local function tolerance_here (k)
		if starts_in_ramp and grid[k] >= from and grid[k] < from + 2 * first.length then
			local at_start_tempo = math.min (from + (k - 1 - from_sixteenth) * start_step, from + first.length)
			if at_start_tempo < from + first.length or grid[k] < from + first.length then
				return tolerance_of (k - 1) + math.abs (grid[k] - at_start_tempo)
			end
		end
		return tolerance_of (k - 1)
	end
	local function plays (k) return grid[k] >= from and grid[k] < to end
	local function may_play (k)
		return (from ~= loop_start and math.abs (grid[k] - from) <= tolerance)
			or (to ~= loop_end and math.abs (grid[k] - to) <= tolerance)
	end
	local found = {}
	local problems = {}
	local function fault (text, ...) problems[#problems + 1] = string.format (text, ...) end
	for _, note in ipairs (s.notes) do
		local k = 1
		for j = 2, #grid do
			if math.abs (note.at - grid[j]) < math.abs (note.at - grid[k]) then k = j end
		end
		local offset = note.at - grid[k]
		if k == #grid then
			fault ("a note %+d from the loop's end", offset)
		elseif not plays (k) and not may_play (k) then
			fault ("a note %+d from sixteenth %d, which this stretch does not play", offset, k - 1)
		else
			found[k] = found[k] or {}
			table.insert (found[k], offset)
			if math.abs (offset) > tolerance_here (k) then fault ("sixteenth %d %+d", k - 1, offset) end
			local step = grid[k + 1] - grid[k]
			local length = (note.off or ends_at_clock) - note.clock
			if length < 0.85 * step and (note.off or ends_at_clock) < ends_at_clock then
				fault ("sixteenth %d lasts %.2f of a step", k - 1, length / step)
			end
		end
	end
	for k = 1, #grid - 1 do
		if plays (k) and not may_play (k) and not found[k] then
			fault ("sixteenth %d missing", k - 1)
		elseif found[k] and #found[k] > 1 then
			local offsets = {}
			for _, o in ipairs (found[k]) do offsets[#offsets + 1] = string.format ("%+d", o) end
			fault ("sixteenth %d sounds %d times (%s)", k - 1, #found[k], table.concat (offsets, ","))
		end
	end

	local label
	local downbeat = "-"
	if from == loop_start then
		pass = pass + 1
		label = string.format ("PASS %d", pass)
		downbeat = found[1] and string.format ("%+d", found[1][1]) or "missing"
	else
		label = string.format ("%s to=%d", s.kind == "start" and "STARTED" or s.kind == "restart" and "RESTARTED" or "LOCATED", from)
	end
	if from == loop_start and to == loop_end and not velocities and #problems == 0 then
		velocities = {}
		for k = 1, #grid - 1 do velocities[k] = s.notes[k].velocity end
	end
	print (string.format ("%s wrap=%d downbeat=%s notes=%d%s%s", label, first.clock, downbeat, #s.notes,
		to == loop_end and "" or string.format (" until=%d", to),
		#problems > 0 and " FAULTS: " .. table.concat (problems, "; ") or ""))
	faults = faults + #problems
end

-- The velocities of the first pass that played whole and clean, for rows
-- that compare what two sessions played.
if velocities then print ("VELOCITIES " .. table.concat (velocities, ",")) end

if setting ("LOOP_SAVE", "") ~= "" then
	-- The plug-in hands over its state once it has settled after loading.
	local settle = loaded_at + 1.5e6 - ARDOUR.LuaAPI.monotonic_time ()
	if settle > 0 then ARDOUR.LuaAPI.usleep (math.floor (settle)) end
	assert (Session:save_state ("") == 0, "session not saved")
	print ("SAVED")
end

print (faults == 0 and "RESULT ok" or string.format ("RESULT failed: %d faults", faults))
loop, track, shm, tm = nil, nil, nil, nil
finish (faults == 0 and 0 or 1)
