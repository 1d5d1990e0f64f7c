-- Calls on stacks the host chose: a small thread, a stack of the host's own
-- making (swapcontext onto its memory; a fiber on Windows), and a chain of
-- calls, each started by the last one's OK, as deep as the interpreter lets it.
local host = require "host"

local bitmap = host.bitmap(3, 2)
local host_test = require "host_test"  -- the tests' counters and stacks, never installed
local live = host_test.liveBitmaps()
local replies = {}
function CallBack(reply) replies[#replies + 1] = reply end

-- A first call with too little stack left fails with one reply: no overflow.
local windows = package.config:sub(1, 1) == "\\"
local function firstCall() return select("#", Quenta(bitmap)) end
local function expectOneFail(why, count)
  assert(count == 0, why .. ": a result")
  assert(table.concat(replies, " ") == "Quenta:FAIL", why .. ": " .. table.concat(replies, " "))
  replies = {}
end
-- Windows gives no thread less than its minimum stack (Wine 1 MiB).
local count = host_test.onStack("thread", 32 * 1024, firstCall)
if not windows then expectOneFail("a 32 KiB thread", count) end
replies = {}
expectOneFail("deep in the host's frames", host_test.withRoomLeft(36 * 1024, firstCall))
expectOneFail("deep in a thread's frames",
              host_test.onStack("thread", 1024 * 1024, host_test.withRoomLeft, 36 * 1024, firstCall))

-- Deep script recursion before the call: it runs or fails, alone.
replies = {}
local function deep(levels)
  if levels == 0 then return select("#", Quenta(bitmap)) end
  local ok, result = pcall(deep, levels - 1)
  assert(ok, result)
  return result
end
count = host_test.onStack("thread", 1024 * 1024, deep, 190)
assert(#replies >= 1 and (replies[#replies] == "Quenta:OK") == (count == 1), table.concat(replies, " "))

-- CallBack starting the next call on each OK, up to `depth` calls in all.
-- Every call that gets under way returns its result, also one whose OK could
-- not be run (PUC Lua's limit of nested C calls).
local function chain(depth)
  local calls, oks, results = 0, 0, 0
  local function call()
    calls = calls + 1
    if Quenta(bitmap) then results = results + 1 end
  end
  function CallBack(reply)
    if reply == "Quenta:OK" then
      oks = oks + 1
      if calls < depth then call() end
    end
  end
  call()
  function CallBack(reply) replies[#replies + 1] = reply end
  return calls, oks, results
end

-- On the host's own stack nothing is known of its size: no call is refused.
local calls, oks, results = host_test.onStack("own", 16 * 1024 * 1024, chain, 50)
assert(calls == 50 and oks == 50 and results == 50, calls .. " " .. oks .. " " .. results)

-- As deep as the interpreter goes, on a stack that does not run out first.
calls, oks, results = host_test.onStack("thread", 64 * 1024 * 1024, chain, 400)
assert(results == calls, "calls that returned nothing: " .. calls - results .. " of " .. calls)
if jit then
  assert(calls == 400 and oks == 400, calls .. " " .. oks)
else
  assert(calls > 150 and calls < 400 and oks == calls - 1, "PUC Lua's limit: " .. calls .. " " .. oks)
end

collectgarbage() collectgarbage()
assert(host_test.liveBitmaps() == live, "bitmaps left behind")
print("stacks ok", calls, oks)
