// Every constructor first pushes its userdata with a null bitmap and the
// metatable, then makes the bitmap in a function that does not touch Lua: an
// error raised at any point leaves nothing that __gc cannot release.
#include "host/lua/lbitmap_class.h"

#include <cstring>

#include "LBitmap.h"
#include "host/lua/bitmap_storage.h"
#include "hostkit/checked_size.h"

namespace {

// A fresh LBitmap in the harmless null state, on top of the stack.
LBitmap* pushEmptyBitmap(lua_State* L) {
  auto* block = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
  // lua_newuserdata leaves the block uninitialised, so the pointer is cleared before the metatable
  // goes on; a collection would otherwise pass a stray address to destroyHostBitmap.
  block->bitmap = nullptr;
  block->self = block;
  luaL_getmetatable(L, kLBitmapMetatable);
  lua_setmetatable(L, -2);
  return block;
}

// The result is not null, since luaL_error does not return. __gc and __tostring skip this check
// because they must accept the null state.
BitmapBuffer* checkBitmap(lua_State* L, int index) {
  auto* block = static_cast<LBitmap*>(luaL_checkudata(L, index, kLBitmapMetatable));
  if (!block->bitmap) luaL_error(L, "bitmap: the LBitmap holds no bitmap");
  return block->bitmap;
}

// Reads a lua_Number because lua_Integer can be 32 bits wide and would not hold the upper half of
// the range.
unsigned checkDimension(lua_State* L, int index, const char* what) {
  const lua_Number value = luaL_checknumber(L, index);
  // The negated form also turns NaN away, and the cast after || runs only on values in range. 2.5
  // becomes 2, differs from itself and raises; 4294967295 passes.
  if (!(value >= 0 && value <= 0xFFFFFFFFu) ||
      value != static_cast<lua_Number>(static_cast<unsigned long long>(value))) {
    luaL_error(L, "%s must be a whole number from 0 to 4294967295", what);
  }
  return static_cast<unsigned>(value);
}

// Coordinates count from 0 and are Lua arguments 2 and 3. In an RGB24 bitmap x = 5 gives byte 15
// of the row. The pointer lasts while the bitmap does, which the userdata at index 1 keeps alive.
unsigned char* checkPixel(lua_State* L, BitmapBuffer* bitmap) {
  const unsigned x = checkDimension(L, 2, "x");
  const unsigned y = checkDimension(L, 3, "y");
  if (x >= bitmap->width || y >= bitmap->height) {
    luaL_error(L, "pixel (%d, %d) is outside the %dx%d bitmap", static_cast<int>(x), static_cast<int>(y),
               static_cast<int>(bitmap->width), static_cast<int>(bitmap->height));
  }
  return bitmap->row(y) + std::size_t{x} * bytesPerPixel(bitmap->format);
}

int hostBitmap(lua_State* L) {
  const unsigned width = checkDimension(L, 1, "width");
  const unsigned height = checkDimension(L, 2, "height");
  const auto format = static_cast<ImageFormat>(luaL_optinteger(L, 3, IMAGE_RGB24));
  LBitmap* block = pushEmptyBitmap(L);
  char error[kHostErrorSize];
  // Stored straight into the block, so __gc owns the bitmap at once. The error text is a plain
  // array, so raising skips no destructor.
  block->bitmap = newHostBitmap(width, height, format, error);
  if (!block->bitmap) return luaL_error(L, "host.bitmap: %s", error);
  return 1;
}

int hostFromBytes(lua_State* L) {
  const unsigned width = checkDimension(L, 1, "width");
  const unsigned height = checkDimension(L, 2, "height");
  size_t length = 0;
  const char* bytes = luaL_checklstring(L, 3, &length);
  const auto format = static_cast<ImageFormat>(luaL_optinteger(L, 4, IMAGE_RGB24));
  // bytesPerPixel gives 0 for a format it does not know, which would make the length test below
  // meaningless.
  if (bytesPerPixel(format) == 0)
    return luaL_error(L, "host.frombytes: unknown bitmap format %d", static_cast<int>(format));
  std::size_t wanted = 0;
  const bool fits = hostkit::checkedImageBytes(width, height, bytesPerPixel(format), &wanted);
  // The string must match exactly: 4x2 pixels in RGB24 take 24 bytes, no more and no fewer.
  if (!fits || wanted != length) {
    // The size is worked out as a floating-point number, as the product may be the very one that
    // overflowed.
    return luaL_error(L, "host.frombytes: %dx%d pixels need %f bytes, the string has %d", static_cast<int>(width),
                      static_cast<int>(height), 1.0 * width * height * bytesPerPixel(format), static_cast<int>(length));
  }
  LBitmap* block = pushEmptyBitmap(L);
  char error[kHostErrorSize];
  block->bitmap = newHostBitmap(width, height, format, error);
  if (!block->bitmap) return luaL_error(L, "host.frombytes: %s", error);
  const std::size_t rowBytes = std::size_t{width} * bytesPerPixel(format);
  // Copied row by row because a bitmap's rows may be longer than their pixels, while the string is
  // packed: with 5 RGB24 pixels a row, row 2 starts at byte 30.
  for (unsigned y = 0; y < height; ++y) std::memcpy(block->bitmap->row(y), bytes + y * rowBytes, rowBytes);
  return 1;
}

int hostLoad(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  LBitmap* block = pushEmptyBitmap(L);
  char error[kHostErrorSize];
  block->bitmap = loadHostBitmap(path, error);
  if (!block->bitmap) return luaL_error(L, "host.load: %s", error);
  return 1;
}

int hostSample(lua_State* L) {
  // These defaults repeat those of makeSampleImage; change them together.
  const unsigned width = luaL_optinteger(L, 1, 1200);
  const unsigned height = luaL_optinteger(L, 2, 900);
  LBitmap* block = pushEmptyBitmap(L);
  char error[kHostErrorSize];
  block->bitmap = sampleHostBitmap(width, height, error);
  if (!block->bitmap) return luaL_error(L, "host.sample: %s", error);
  return 1;
}

// Gives scripts an LBitmap in the state that checkBitmap rejects.
int hostNullBitmap(lua_State* L) {
  pushEmptyBitmap(L);
  return 1;
}

int bitmapSave(lua_State* L) {
  const BitmapBuffer* bitmap = checkBitmap(L, 1);
  const char* path = luaL_checkstring(L, 2);
  const int quality = luaL_optinteger(L, 3, 92);
  char error[kHostErrorSize];
  if (!saveHostBitmap(*bitmap, path, quality, error)) return luaL_error(L, "bitmap:save: %s", error);
  return 0;
}

int bitmapSize(lua_State* L) {
  const BitmapBuffer* bitmap = checkBitmap(L, 1);
  // Pushed as numbers, since an unsigned size may not fit a 32-bit lua_Integer.
  lua_pushnumber(L, bitmap->width);
  lua_pushnumber(L, bitmap->height);
  return 2;
}

int bitmapFormat(lua_State* L) {
  lua_pushinteger(L, checkBitmap(L, 1)->format);
  return 1;
}

// With no argument or nil it only reads; otherwise it sets first, so the result is the value now
// held.
int bitmapDpi(lua_State* L) {
  BitmapBuffer* bitmap = checkBitmap(L, 1);
  if (!lua_isnoneornil(L, 2)) bitmap->dpi = luaL_checkinteger(L, 2);
  lua_pushinteger(L, bitmap->dpi);
  return 1;
}

// Returns one value per byte of the pixel: 1 for GRAY8, 3 for RGB24, 4 for RGBA32.
int bitmapGet(lua_State* L) {
  BitmapBuffer* bitmap = checkBitmap(L, 1);
  const unsigned char* pixel = checkPixel(L, bitmap);
  const int count = static_cast<int>(bytesPerPixel(bitmap->format));
  for (int i = 0; i < count; ++i) lua_pushinteger(L, pixel[i]);
  return count;
}

int bitmapSet(lua_State* L) {
  BitmapBuffer* bitmap = checkBitmap(L, 1);
  unsigned char* pixel = checkPixel(L, bitmap);
  const int count = static_cast<int>(bytesPerPixel(bitmap->format));
  // Values are gathered here first, so a missing or bad one raises with the pixel unchanged. Four
  // is the largest pixel size bytesPerPixel reports.
  unsigned char values[4];
  for (int i = 0; i < count; ++i) {
    const lua_Integer value = luaL_checkinteger(L, 4 + i);
    luaL_argcheck(L, value >= 0 && value <= 255, 4 + i, "a byte is 0 to 255");
    values[i] = static_cast<unsigned char>(value);
  }
  std::memcpy(pixel, values, count);
  return 0;
}

// The reverse of host.frombytes: rows are joined without padding, and a bitmap without pixels
// gives an empty string.
int bitmapBytes(lua_State* L) {
  const BitmapBuffer* bitmap = checkBitmap(L, 1);
  const std::size_t rowBytes = std::size_t{bitmap->width} * bytesPerPixel(bitmap->format);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (unsigned y = 0; y < bitmap->height; ++y) {
    luaL_addlstring(&buffer, reinterpret_cast<const char*>(bitmap->row(y)), rowBytes);
  }
  luaL_pushresult(&buffer);
  return 1;
}

// bmp:unlocks() -> read unlocks, write unlocks.
int bitmapUnlocks(lua_State* L) {
  const BitmapBuffer* bitmap = checkBitmap(L, 1);
  // The const overload of Unlock raises the first counter, the other overload the second.
  lua_pushinteger(L, bitmap->readUnlocks);
  lua_pushinteger(L, bitmap->writeUnlocks);
  return 2;
}

int bitmapCollect(lua_State* L) {
  auto* block = static_cast<LBitmap*>(luaL_checkudata(L, 1, kLBitmapMetatable));
  // The pointer is null here for host.nullBitmap objects and after a failed constructor.
  destroyHostBitmap(block->bitmap);
  // A script can reach __gc through getmetatable, so clearing the pointer keeps a later collection
  // from destroying the same bitmap twice.
  block->bitmap = nullptr;
  return 0;
}

int bitmapToString(lua_State* L) {
  auto* block = static_cast<LBitmap*>(luaL_checkudata(L, 1, kLBitmapMetatable));
  if (!block->bitmap) {
    lua_pushstring(L, "LBitmap (null)");
  } else {
    lua_pushfstring(L, "LBitmap %dx%d format %d", static_cast<int>(block->bitmap->width),
                    static_cast<int>(block->bitmap->height), static_cast<int>(block->bitmap->format));
  }
  return 1;
}

// The null pair ends the list for luaL_register; new entries go before it.
const luaL_Reg kMethods[] = {
    {"save", bitmapSave}, {"size", bitmapSize},   {"format", bitmapFormat},   {"dpi", bitmapDpi}, {"get", bitmapGet},
    {"set", bitmapSet},   {"bytes", bitmapBytes}, {"unlocks", bitmapUnlocks}, {nullptr, nullptr},
};

const luaL_Reg kConstructors[] = {
    {"bitmap", hostBitmap}, {"frombytes", hostFromBytes},   {"load", hostLoad},
    {"sample", hostSample}, {"nullBitmap", hostNullBitmap}, {nullptr, nullptr},
};

}  // namespace

// Must run before any constructor, or pushEmptyBitmap finds no metatable to attach. The methods
// sit in a table of their own, so bmp.__gc does not resolve through __index.
void registerBitmapClass(lua_State* L) {
  luaL_newmetatable(L, kLBitmapMetatable);
  lua_newtable(L);
  luaL_register(L, nullptr, kMethods);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, bitmapCollect);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, bitmapToString);
  lua_setfield(L, -2, "__tostring");
  lua_pop(L, 1);
}

// With a null name luaL_register fills the table on top and leaves it there; luaopen_host relies
// on that to go on adding fields.
void addBitmapConstructors(lua_State* L) { luaL_register(L, nullptr, kConstructors); }
