-- Cancellation through the cancel event: before the call, and from another
-- process while the engine runs (signalled from the 10 per cent reply).
--   cancel.lua RUNNER [PLUGIN-FREE RUNNER ARGS...]
local host = require "host"
local runner = assert(arg[1], "usage: cancel.lua RUNNER")

local replies = {}
local onReply
function CallBack(text)
  replies[#replies + 1] = text
  if onReply then onReply(text) end
end

host.signalCancel()
assert(Quenta(host.bitmap(8, 8)) == nil)
assert(table.concat(replies, " ") == "Quenta:FALSE", table.concat(replies, " "))
assert(not host.cancelPending(), "the event was left signalled")

local windows = package.config:sub(1, 1) == "\\"
-- Windows' tmpnam names a file in the root of the current drive.
local signaller = windows and (assert(os.getenv("TEMP") or os.getenv("TMP")) .. "\\quenta-cancel-" .. host.pid() .. ".lua")
  or os.tmpname()
local file = assert(io.open(signaller, "w"))
file:write("assert(require('host').signalCancel(tonumber(arg[1])), 'no such event')\n")
file:close()
replies = {}
onReply = function(text)
  if text == "Quenta:%10" then
    local command
    if windows then
      -- cmd /c drops the first and the last quote of a line that starts with
      -- one, and %q would double the paths' backslashes.
      command = ('""%s" --no-plugin "%s" %d"'):format(runner, signaller, host.pid())
    else
      command = ("%q --no-plugin %q %d"):format(runner, signaller, host.pid())
    end
    local status = os.execute(command)
    assert(status == 0 or status == true, "the signalling process failed")
  end
end
assert(Quenta(host.bitmap(8, 8)) == nil)
os.remove(signaller)
assert(table.concat(replies, " ") == "Quenta:%10 Quenta:FALSE", table.concat(replies, " "))
print("cancel ok")
