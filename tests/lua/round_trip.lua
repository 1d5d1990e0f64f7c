-- A script's view of one call: the replies in order, one new bitmap of the
-- same size, the source untouched, nothing left once collected.
local host = require "host"
local host_test = require "host_test"  -- the tests' counters, never installed

local replies = {}
function CallBack(text) replies[#replies + 1] = text end

-- Our Linux kernel layer counts global-heap blocks; Windows' GlobalAlloc does not.
local globalBlocks = host_test.globalBlocks or function() return 0 end
local live, blocks = host_test.liveBitmaps(), globalBlocks()
for _, size in ipairs { {1, 1}, {3, 2}, {17, 5}, {640, 3} } do
  local w, h = size[1], size[2]
  local bytes = {}
  for i = 1, w * h * 3 do bytes[i] = string.char((i * 7 + w) % 256) end
  local source = host.frombytes(w, h, table.concat(bytes))
  local before = source:bytes()
  replies = {}
  local result = Quenta(source)
  assert(result, "no result for " .. w .. "x" .. h)
  assert(table.concat(replies, " ") == "Quenta:%10 Quenta:%90 Quenta:OK", table.concat(replies, " "))
  local rw, rh = result:size()
  assert(rw == w and rh == h and result:format() == 3)
  assert(source:bytes() == before, "the source changed")
  assert(#result:bytes() == w * h * 3)
end
collectgarbage() collectgarbage()
assert(host_test.liveBitmaps() == live and globalBlocks() == blocks, "bitmaps left behind")
assert(host_test.protocolViolations() == 0)
print("round trip ok")
