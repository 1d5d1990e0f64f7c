-- Enhances one image through the plug-in, as a host script does.
--   quenta-host enhance.lua [INPUT [OUTPUT]]
-- Without INPUT it enhances the built-in sample page.
local host = require "host"
io.stdout:setvbuf("line")

local input, output = arg[1], arg[2]

-- The bitmap to enhance. It goes straight into the call, held by no variable,
-- so that it can be collected once the plug-in has copied it.
local function source()
  if input then
    output = output or input:gsub("(%.[^./]*)$", ".enhanced%1")
    if output == input then output = input .. ".enhanced.png" end
    return host.load(input)
  end
  local sample = host.sample()
  output = output or "quenta-sample.enhanced.png"
  local original = output:gsub("%.enhanced", ".original")
  sample:save(original)
  print("sample page written to " .. original)
  return sample
end

local outcome
function CallBack(reply)
  local percent = reply:match("^Quenta:%%(%d+)$")
  if percent then
    if percent == "10" then collectgarbage() end -- the plug-in has its copy of the source
    io.stderr:write(("\r%3d%%"):format(percent))
  else
    io.stderr:write("\r")
    outcome = reply
  end
end

local result = Quenta(source())
if not result then
  io.stderr:write("enhancing failed: ", tostring(outcome), "\n")
  os.exit(outcome == "Quenta:FALSE" and 130 or 1)
end
result:save(output)
print("enhanced image written to " .. output)
