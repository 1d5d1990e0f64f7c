-- A CallBack that starts the next call on each OK reply nests calls on one C
-- stack. PUC Lua stops the nesting at its own C-call limit (an error inside
-- CallBack, which the reply swallows); LuaJIT has none, and there the call
-- that the stack left cannot carry fails. Either way the script ends normally.
local host = require "host"

local bitmap = host.bitmap(3, 2)
local oks, fails = 0, 0
function CallBack(reply)
  if reply == "Quenta:OK" then
    oks = oks + 1
    Quenta(bitmap)
  elseif reply == "Quenta:FAIL" then
    fails = fails + 1
  end
end
Quenta(bitmap)
assert(oks >= 20, oks)
assert(fails <= 1, fails)
if jit then assert(fails == 1, "LuaJIT: the deepest call fails, after " .. oks .. " calls") end
print("nested ok", oks, fails)
