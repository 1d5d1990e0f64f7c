// quenta-host: a Lua 5.1 host in one process, as the real application is to
// its plug-ins: the standard libraries, the `host` module preloaded, the
// plug-in registered, then one script run with `arg` set. Errors of the script
// go to standard error with exit status 1. Ctrl-C signals this process's cancel
// event, so a running filter ends with its cancel reply; a second Ctrl-C ends
// the process. Built for PUC Lua and for LuaJIT from this one source.
#include <lua.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

#include "host/cancel_event.h"
#include "host/lua/host_module.h"
#include "host/program_files.h"
#include "hostkit/common_logger.h"

namespace {

#if defined(_WIN32)
#  define QUENTA_PLUGIN_FILE "quenta.dll"
#else
#  define QUENTA_PLUGIN_FILE "quenta.so"
#endif

const char* const kUsage =
    "usage: %s [--plugin PATH | --no-plugin] [--log-level LEVEL] [--log-config FILE] SCRIPT.lua [ARGS...]\n"
    "  --plugin PATH      plug-in library to register (default: " QUENTA_PLUGIN_FILE
    " beside this program)\n"
    "  --no-plugin        register no plug-in\n"
    "  --log-level LEVEL  debug, error or off (default off); records go to standard error\n"
    "  --log-config FILE  a log4cplus properties file for the host logger\n";

struct Options {
  std::string plugin;
  bool loadPlugin = true;
  std::string logLevel;
  std::string logConfig;
  int scriptIndex = 0;  // index in argv of the script
  int argc = 0;
  char** argv = nullptr;
};

// Returns 0 to run, or an exit status.
int parseOptions(int argc, char** argv, Options& options) {
  options.argc = argc;
  options.argv = argv;
  options.plugin = besideThisProgram(QUENTA_PLUGIN_FILE);
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--help") {
      std::printf(kUsage, argv[0]);
      return -1;
    } else if (flag == "--no-plugin") {
      options.loadPlugin = false;
    } else if (flag == "--plugin" && hasValue) {
      options.plugin = argv[++i];
    } else if (flag == "--log-level" && hasValue) {
      options.logLevel = argv[++i];
    } else if (flag == "--log-config" && hasValue) {
      options.logConfig = argv[++i];
    } else {
      std::fprintf(stderr, "%s: unknown option or missing value: %s\n", argv[0], argv[i]);
      std::fprintf(stderr, kUsage, argv[0]);
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, kUsage, argv[0]);
    return 2;
  }
  options.scriptIndex = i;
  return 0;
}

bool setUpLogging(const Options& options) {
  if (!options.logConfig.empty()) {
    std::string error;
    if (!host_log::configure(options.logConfig, error)) {
      std::fprintf(stderr, "quenta-host: %s\n", error.c_str());
      return false;
    }
  }
  if (!options.logLevel.empty()) {
    if (!host_log::setLevel(options.logLevel)) {
      std::fprintf(stderr, "quenta-host: unknown log level '%s' (debug, error, off)\n", options.logLevel.c_str());
      return false;
    }
    if (options.logConfig.empty()) host_log::logToStandardError();
  }
  return true;
}

#if defined(_WIN32)
// Runs on a thread the console starts for the event. Returning FALSE for the
// second Ctrl-C passes it on to the default handler, which ends the process.
LONG interrupts = 0;

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  if (InterlockedIncrement(&interrupts) > 1) return FALSE;
  signalCancel();
  return TRUE;
}

void handleInterrupts() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }
#else
volatile std::sig_atomic_t interrupts = 0;

void onInterrupt(int) {
  if (++interrupts > 1) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  signalCancel();
}

void handleInterrupts() { std::signal(SIGINT, onInterrupt); }
#endif

void pushArgTable(lua_State* L, const Options& options) {
  lua_createtable(L, options.argc - options.scriptIndex, options.scriptIndex + 1);
  for (int i = 0; i < options.argc; ++i) {
    lua_pushstring(L, options.argv[i]);
    lua_rawseti(L, -2, i - options.scriptIndex);
  }
  lua_setglobal(L, "arg");
}

int traceback(lua_State* L) {
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  lua_getfield(L, -1, "traceback");
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

// Everything that touches the state runs in here, protected; errors are left on the stack.
int protectedMain(lua_State* L) {
  const auto* options = static_cast<const Options*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  openHostEnvironment(L, options->loadPlugin ? options->plugin.c_str() : nullptr);
  pushArgTable(L, *options);
  lua_pushcfunction(L, traceback);
  if (luaL_loadfile(L, options->argv[options->scriptIndex]) != 0) lua_error(L);
  const int count = options->argc - options->scriptIndex - 1;
  luaL_checkstack(L, count, "too many arguments to the script");
  for (int i = 1; i <= count; ++i) lua_pushstring(L, options->argv[options->scriptIndex + i]);
  if (lua_pcall(L, count, 0, 1) != 0) lua_error(L);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int status = parseOptions(argc, argv, options);
  if (status != 0) return status < 0 ? 0 : status;
  if (!setUpLogging(options)) return 2;
  lua_State* L = luaL_newstate();
  if (!L) {
    std::fprintf(stderr, "quenta-host: not enough memory for a Lua state\n");
    return 1;
  }
  handleInterrupts();
  const int failed = lua_cpcall(L, protectedMain, &options);
  if (failed) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "quenta-host: %s\n", message ? message : "(error object is not a string)");
  }
  lua_close(L);
  return failed ? 1 : 0;
}
