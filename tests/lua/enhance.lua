-- A photograph-like scene comes back enhanced: more contrast, the same size,
-- the source untouched; on builds with image files the result also survives a
-- PNG round trip byte for byte.
local host = require "host"
function CallBack() end

-- A dim, unevenly lit scene: a gradient of light, soft shapes and fine texture.
local function scene(w, h)
  local bytes = {}
  for y = 0, h - 1 do
    for x = 0, w - 1 do
      local light = 60 + 50 * x / w + 30 * y / h
      local shape = ((x - w / 3) ^ 2 + (y - h / 2) ^ 2 < (h / 4) ^ 2) and -25 or 0
      local texture = ((x * 7 + y * 13) % 11) - 5
      local v = math.floor(light + shape + texture)
      bytes[#bytes + 1] = string.char(v, math.floor(v * 0.9), math.floor(v * 0.8))
    end
  end
  return host.frombytes(w, h, table.concat(bytes))
end

-- Standard deviation of the bytes: a plain measure of contrast.
local function spread(bitmap)
  local s = bitmap:bytes()
  local sum, squares, n = 0, 0, #s
  for i = 1, n do
    local v = s:byte(i)
    sum, squares = sum + v, squares + v * v
  end
  local mean = sum / n
  return math.sqrt(squares / n - mean * mean)
end

local source = scene(420, 310)
local before = source:bytes()
local result = assert(Quenta(source), "no result")
local w, h = result:size()
assert(w == 420 and h == 310)
assert(source:bytes() == before, "the source changed")
local gain = spread(result) / spread(source)
assert(gain > 1.3, ("contrast grew only by %.2f"):format(gain))

local _, loadError = pcall(host.load, "")
if not loadError:find("not supported", 1, true) then
  -- Every lossless kind the host reads and writes gives the same bytes back.
  for _, extension in ipairs { ".png", ".tif" } do
    local stem = os.tmpname()
    local path = stem .. extension
    result:save(path)
    local reloaded = host.load(path)
    os.remove(path)
    os.remove(stem)
    assert(reloaded:bytes() == result:bytes(), extension .. " round trip changed the result")
  end
end
print(("enhance ok: contrast x%.2f"):format(gain))
