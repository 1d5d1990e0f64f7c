// A host's life with the plug-in, many times over: load the library, register
// it in a fresh Lua state, one call on a 100 x 100 bitmap, close the state,
// unload the library. After the first round (which may leave the process's own
// lasting threads, such as a logging thread), the number of threads must not
// grow: no thread of a plug-in outlives its library.
//   load_unload_rounds PLUGIN [ROUNDS]
#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/lua/host_module.h"

#if defined(_WIN32)
#  include <windows.h>
// Needs the types of windows.h.
#  include <tlhelp32.h>
#else
#  include <dirent.h>
#  include <dlfcn.h>
#endif

namespace {

using RegisterFunction = void (*)(lua_State*);

const char kOneCall[] =
    "local replies = {}\n"
    "function CallBack(text) replies[#replies + 1] = text end\n"
    "local bytes = {}\n"
    "for i = 1, 100 * 100 * 3 do bytes[i] = string.char((i * 7) % 251) end\n"
    "local result = Quenta(require('host').frombytes(100, 100, table.concat(bytes)))\n"
    "assert(result and replies[#replies] == 'Quenta:OK', table.concat(replies, ' '))\n";

#if defined(_WIN32)
void* openLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
RegisterFunction findEntry(void* library) {
  return reinterpret_cast<RegisterFunction>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), "register_in_engine")));
}
bool closeLibrary(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }

int threadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  return count;
}
#else
void* openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
RegisterFunction findEntry(void* library) {
  return reinterpret_cast<RegisterFunction>(dlsym(library, "register_in_engine"));
}
bool closeLibrary(void* library) { return dlclose(library) == 0; }

int threadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}
#endif

// A joined thread may still be listed for a moment while the system finishes
// its exit: wait up to two seconds for the count to come down to `limit`.
int settledThreadCount(int limit) {
  int count = threadCount();
  for (int wait = 0; wait < 200 && count > limit; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = threadCount();
  }
  return count;
}

int openHost(lua_State* L) {
  openHostEnvironment(L, nullptr);
  return 0;
}

// One round; false with a message on standard error when any step fails.
bool oneRound(const char* plugin) {
  void* library = openLibrary(plugin);
  if (!library) {
    std::fprintf(stderr, "cannot load %s\n", plugin);
    return false;
  }
  const RegisterFunction entry = findEntry(library);
  lua_State* L = luaL_newstate();
  bool ok = entry && L && lua_cpcall(L, openHost, nullptr) == 0;
  if (ok) {
    entry(L);
    ok = luaL_loadstring(L, kOneCall) == 0 && lua_pcall(L, 0, 0, 0) == 0;
  }
  if (!ok) std::fprintf(stderr, "round failed: %s\n", L && lua_isstring(L, -1) ? lua_tostring(L, -1) : "no entry");
  if (L) lua_close(L);
  return closeLibrary(library) && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: load_unload_rounds PLUGIN [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  int afterFirst = 0;
  for (int round = 1; round <= rounds; ++round) {
    if (!oneRound(argv[1])) return 1;
    if (round == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int threads = round == 1 ? threadCount() : settledThreadCount(afterFirst);
    if (round == 1) afterFirst = threads;
    if (round == 1 || round % 50 == 0 || threads != afterFirst) std::printf("round %d: %d threads\n", round, threads);
    if (threads < 0 || threads > afterFirst) {
      std::fprintf(stderr, "round %d left %d threads, %d after the first round\n", round, threads, afterFirst);
      return 1;
    }
  }
  std::printf("%d rounds, thread count flat at %d\n", rounds, afterFirst);
  return 0;
}
