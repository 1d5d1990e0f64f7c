-- The Windows build has no image files: loading and saving raise an error that
-- says so, while bitmaps from bytes and the sample page work as everywhere.
local host = require "host"

local ok, message = pcall(host.load, "page.png")
assert(not ok and message:find("host.load: image files are not supported", 1, true), tostring(message))
local bitmap = host.frombytes(2, 1, "\1\2\3\4\5\6")
ok, message = pcall(bitmap.save, bitmap, "page.png")
assert(not ok and message:find("bitmap:save: image files are not supported", 1, true), tostring(message))

local w, h = host.sample(40, 30):size()
assert(w == 40 and h == 30)
print("no image files ok")
