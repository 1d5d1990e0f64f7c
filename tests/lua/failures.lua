-- What a script sees when a call cannot succeed: argument errors without a
-- reply, and one status reply with no result for everything else.
local host = require "host"
local host_test = require "host_test"  -- the tests' switches, never installed

local replies = {}
function CallBack(text) replies[#replies + 1] = text end
local function call(...)
  replies = {}
  return select('#', Quenta(...)), table.concat(replies, " ")
end

for _, value in ipairs { 1, "x", {}, io.stdout } do
  replies = {}
  local ok, message = pcall(Quenta, value)
  assert(not ok and message:find("bad argument"), tostring(message))
  assert(#replies == 0)
end

-- Nothing given: the error names the first argument (not a call in a tail
-- position, which would lose the function's name).
replies = {}
local ok, message = pcall(function() local r = Quenta() return r end)
assert(not ok and message:find("bad argument #1 to 'Quenta' (LBitmap expected, got no value)", 1, true),
       tostring(message))
assert(#replies == 0)

local count, said = call(host.nullBitmap())
assert(count == 0 and said == "Quenta:FAIL - Only RGB images supported.", said)
count, said = call(host.bitmap(4, 4, 1))
assert(count == 0 and said == "Quenta:FAIL - Only RGB images supported.", said)

local locked = host.bitmap(4, 4)
locked:failLock(2)
count, said = call(locked)
assert(count == 0 and said == "Quenta:FAIL", said)

-- What the host's bitmap constructor throws need not be a C++ standard exception.
local source = host.bitmap(4, 4)
local throws = { true, "int", "host error" }
if package.config:sub(1, 1) == "\\" then throws[#throws + 1] = "microsoft" end
for _, thrown in ipairs(throws) do
  host_test.failConstruction(thrown)
  count, said = call(source)
  host_test.failConstruction(false)
  assert(count == 0 and said == "Quenta:%10 Quenta:%90 Quenta:FAIL", tostring(thrown) .. ": " .. said)
end

-- Only our Linux kernel layer can make GlobalAlloc fail on request.
if host_test.failGlobalAlloc then
  host_test.failGlobalAlloc(true)
  count, said = call(source)
  host_test.failGlobalAlloc(false)
  assert(count == 0 and said == "Quenta:%10 Quenta:%90 Quenta:FAIL", said)
end

-- No CallBack at all: the replies are lost, the result is not.
CallBack = nil
assert(Quenta(host.bitmap(2, 2)))
print("failures ok")
