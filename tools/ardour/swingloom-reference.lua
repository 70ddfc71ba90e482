ardour {
	["type"]    = "dsp",
	name        = "Swingloom Reference",
	category    = "Utility",
	license     = "MIT",
	author      = "Swingloom",
	description = [[Plays note 36 on every sixteenth of the loop, on the samples the loop harness lists from Ardour's tempo map, each for 0.9 of its step, and ends what sounds when the transport jumps or stops: a groove as the harness's verdict wants it, to check the harness against]]
}

-- Shared memory, written by the harness before the transport rolls, all
-- ints: [0] how many samples follow, then the sample of each sixteenth of
-- the loop and last the loop's end.
function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	self:shmem():allocate (1 + 4096)
	self:shmem():atomic_set_int (0, 0)
end

local expected -- the transport's sample where the last run ended
local off_at   -- the transport's sample at which the sounding note ends

function dsp_run (_, _, n_samples)
	local count = 0
	local function send (offset, status, velocity)
		count = count + 1
		midiout[count] = { time = offset + 1, data = { status, 36, velocity } }
	end

	local rolling = Session:transport_rolling ()
	local at = Session:transport_sample ()
	if off_at and (not rolling or at ~= expected) then
		send (0, 0x80, 0)
		off_at = nil
	end
	if not rolling then
		expected = nil
		return
	end

	local listed = self:shmem():atomic_get_int (0)
	local grid = self:shmem():to_int (1):array ()
	local ends = at + n_samples
	for k = 1, listed - 1 do
		if grid[k] >= at and grid[k] < ends then
			if off_at and off_at <= grid[k] then send (off_at - at, 0x80, 0) end
			send (grid[k] - at, 0x90, 100)
			off_at = grid[k] + math.floor (0.9 * (grid[k + 1] - grid[k]))
		end
	end
	if off_at and off_at < ends then
		send (off_at - at, 0x80, 0)
		off_at = nil
	end
	expected = ends
end
