-- Ctrl-C in the runner: SIGINT while the engine runs ends the call with the
-- FALSE reply instead of ending the process.
local host = require "host"
local replies = {}
function CallBack(text)
  replies[#replies + 1] = text
  if text == "Quenta:%10" then
    -- Through popen: os.execute's system() ignores SIGINT in its caller while it waits.
    assert(io.popen("kill -INT " .. host.pid())):close()
    local waited = 0
    while not host.cancelPending() and waited < 10000 do host.sleep(10) waited = waited + 10 end
  end
end
assert(Quenta(host.bitmap(8, 8)) == nil)
assert(table.concat(replies, " ") == "Quenta:%10 Quenta:FALSE", table.concat(replies, " "))
print("interrupt ok")
