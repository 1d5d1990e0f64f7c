-- One successful call on a 1 x 1 bitmap.
function CallBack() end
assert(Quenta(require("host").bitmap(1, 1)))
