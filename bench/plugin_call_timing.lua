-- The plug-in's whole call timed inside the host, for bench/python-vs-plugin:
--   quenta-host-luajit plugin_call_timing.lua IN.rgb WIDTH HEIGHT CALLS
-- prints the wall-clock milliseconds of each call after one warm-up call
-- (LuaJIT's ffi reads the monotonic clock; the host itself has no clock).
local ffi = require "ffi"
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } quenta_timespec;
int clock_gettime(int clock, quenta_timespec* now);
]]
local host = require "host"
local input, width, height, calls = arg[1], tonumber(arg[2]), tonumber(arg[3]), tonumber(arg[4])
function CallBack() end
local now = ffi.new("quenta_timespec")
local function milliseconds()
  ffi.C.clock_gettime(1, now)  -- CLOCK_MONOTONIC
  return tonumber(now.tv_sec) * 1e3 + tonumber(now.tv_nsec) / 1e6
end
local file = assert(io.open(input, "rb"))
local source = host.frombytes(width, height, file:read("*a"))
file:close()
assert(Quenta(source), "the warm-up call gave no result")
collectgarbage()
local times = {}
for i = 1, calls do
  local start = milliseconds()
  local result = Quenta(source)
  times[i] = string.format("%.3f", milliseconds() - start)
  assert(result, "no result")
  result = nil
  collectgarbage()
end
print(table.concat(times, " "))
