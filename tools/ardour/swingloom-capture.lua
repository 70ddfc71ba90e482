ardour {
	["type"]    = "dsp",
	name        = "Swingloom Capture",
	category    = "Utility",
	license     = "MIT",
	author      = "Swingloom",
	description = [[Passes everything through and logs, for each run, the transport's sample and length, and each note-on and note-off in it, to shared memory for the loop harness]]
}

-- Shared memory layout, all ints: [0] ints written after the header;
-- then records of four ints: kind (1 = run, 2 = note-on, 3 = note-off,
-- 4 = a cycle in which the transport stood and notes came), then for a run
-- or a standing cycle its transport sample, length and the engine's running
-- sample count; for a note-on or note-off its offset in the run, channel
-- (0 to 15) × 128 + note, and velocity.
local capacity = 4 * 1000000

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	self:shmem():allocate (1 + capacity)
	self:shmem():atomic_set_int (0, 0)
	clock = 0
end

function dsp_configure (ins, outs)
	n_out = outs
end

function dsp_runmap (bufs, in_map, out_map, n_samples, offset)
	ARDOUR.DSP.process_map (bufs, n_out, in_map, out_map, n_samples, offset)
	local used = self:shmem():atomic_get_int (0)
	local log = self:shmem():to_int (1):array ()
	local function put (a, b, c, d)
		if used + 4 > capacity then return end
		log[used + 1], log[used + 2], log[used + 3], log[used + 4] = a, b, c, d
		used = used + 4
	end
	local ib = in_map:get (ARDOUR.DataType ("midi"), 0)
	local events = ib ~= ARDOUR.ChanMapping.Invalid and bufs:get_midi (ib):table () or {}
	-- A run while the transport rolls; while it stands, only a cycle that
	-- brought notes (the note-offs of a stop or a locate).
	if Session:transport_rolling () then
		put (1, Session:transport_sample (), n_samples, clock)
	elseif next (events) ~= nil then
		put (4, Session:transport_sample (), n_samples, clock)
	end
	for _, e in pairs (events) do
		local ev = e:buffer ():array ()
		local status = e:size () == 3 and ev[1] >> 4 or 0
		-- A note-on of velocity 0 is a note-off.
		if status == 9 and ev[3] > 0 then
			put (2, e:time () - offset, (ev[1] & 15) * 128 + ev[2], ev[3])
		elseif status == 8 or status == 9 then
			put (3, e:time () - offset, (ev[1] & 15) * 128 + ev[2], 0)
		end
	end
	clock = clock + n_samples
	self:shmem():atomic_set_int (0, used)
end
