-- The plug-in's log records as the host's logger receives them.
local host = require "host"
function CallBack() end

host.captureLog(true)
host.logLevel("debug")
local result = Quenta(host.bitmap(5, 4))
host.signalCancel()
Quenta(host.bitmap(5, 4))
local records = host.logRecords()
local lines = {}
for i, r in ipairs(records) do lines[i] = r.file .. ":" .. r.line .. " " .. r.level end
assert(table.concat(lines, ",") == "LBitmap.h:416 10000,LBitmap.h:417 10000,LBitmap.h:418 10000,OutputStuff.h:278 10000",
  table.concat(lines, ","))
assert(records[3].text == "pushBitmap image w,h: 5 4", records[3].text)
assert(records[4].text == "Canceled() :" .. host.cancelEventName, records[4].text)

host.logLevel("error")
Quenta(host.bitmap(5, 4))
host.signalCancel()
Quenta(host.bitmap(5, 4))
assert(#host.logRecords() == 0, "debug records with debug off")
print("log records ok")
