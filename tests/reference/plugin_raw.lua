-- Runs the plug-in on one raw WorkImage file as a host script calls it, so that
-- compare_engine.py --through-plugin can hold the shipped library (quenta.so,
-- or quenta.dll under Wine) against the reference model: the pixels go in as
-- a host bitmap of three bytes a pixel and come back the same way, through the
-- plug-in's own copies. Files as for quenta-engine-cli ("QWI1", width, height,
-- then 4 bytes a pixel whose bytes 0..2 are the host's bytes 2, 1, 0); byte 3
-- goes out as it came in, since the host's bitmap has none.
-- Usage: quenta-host plugin_raw.lua IN OUT; prints "result 0" for a result, else "result 1".
local host = require "host"

local function int32(text, at)
  local a, b, c, d = text:byte(at, at + 3)
  return a + 256 * (b + 256 * (c + 256 * d))
end

local input = assert(io.open(arg[1], "rb"))
local data = input:read("*a")
input:close()
assert(data:sub(1, 4) == "QWI1", "not a QWI1 file")
local width, height = int32(data, 5), int32(data, 9)
local pixels = width * height
assert(#data == 12 + 4 * pixels, "wrong pixel count")

local rgb = {}
for i = 0, pixels - 1 do
  local b0, b1, b2 = data:byte(13 + 4 * i, 15 + 4 * i)
  rgb[i + 1] = string.char(b2, b1, b0)
end

function CallBack() end
local result = Quenta(host.frombytes(width, height, table.concat(rgb)))
if not result then
  print("result 1")
  return
end

local bytes = result:bytes()
local work = { data:sub(1, 12) }
for i = 0, pixels - 1 do
  local r, g, b = bytes:byte(1 + 3 * i, 3 + 3 * i)
  work[i + 2] = string.char(b, g, r) .. data:sub(16 + 4 * i, 16 + 4 * i)
end
local output = assert(io.open(arg[2], "wb"))
output:write(table.concat(work))
output:close()
print("result 0")
