-- Prints this process's id, as its cancel event names it; with "wait", runs
-- until it is killed.
local host = require "host"
print(host.cancelEventName:match("%d+$"))
io.stdout:flush()
if arg and arg[1] == "wait" then
  while true do os.execute("sleep 1") end
end
