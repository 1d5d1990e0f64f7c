-- The plug-in's own call on raw RGB bytes, for the Python module's tests:
--   quenta-host plugin_call.lua IN.rgb WIDTH HEIGHT OUT.rgb
-- writes the result's bytes, or fails with the reply.
local host = require "host"
local input, width, height, output = arg[1], tonumber(arg[2]), tonumber(arg[3]), arg[4]
local reply
function CallBack(text) reply = text end
local file = assert(io.open(input, "rb"))
local source = host.frombytes(width, height, file:read("*a"))
file:close()
local result = assert(Quenta(source), reply)
file = assert(io.open(output, "wb"))
file:write(result:bytes())
file:close()
