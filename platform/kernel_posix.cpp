// Our Linux layer for the Windows kernel calls (see kernel.h). Any thread may
// call it; SetEvent on a valid handle is also safe in a signal handler (one atomic store).
//
// A named event lives in a POSIX shared-memory object, so that another process
// of the same user can open and signal it by name, as with Windows' "Local\"
// namespace. The object counts the handles open on it and disappears with the
// last one, as a Windows event does. Where this layer and Windows could
// disagree, Windows decides (tests/plugin/kernel_calls_test.cpp runs on both):
// "Local\X" and "X" are one event, and a handle can only do what it was
// opened for.
#include "platform/event_cleanup.h"
#include "platform/kernel.h"
#include "platform/test_controls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace {

struct SharedEventState {
  std::atomic<std::uint32_t> signalled;
  std::atomic<std::uint32_t> autoReset;
  std::atomic<std::uint32_t> handles;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "event state is shared between processes and signal handlers");

constexpr std::uint32_t kEventMagic = 0x51455654;  // "QEVT"

struct EventHandle {
  std::atomic<std::uint32_t> magic;
  SharedEventState* state;
  std::string objectName;  // empty for an unnamed event
  DWORD access;            // what OpenEventA was asked for; everything for CreateEventA
};

thread_local DWORD lastError = 0;
#if defined(QUENTA_TEST_SEAMS)
// The test variant's switch and counter (test_controls.h).
std::atomic<bool> globalAllocFails{false};
std::atomic<long> globalBlocks{0};
bool globalAllocRefused() { return globalAllocFails.load(); }
void countGlobalBlock(long change) { globalBlocks.fetch_add(change); }
#else
bool globalAllocRefused() { return false; }
void countGlobalBlock(long) {}
#endif

DWORD errorFromErrno(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_HANDLE;
  }
}

// A shared-memory name is one path component: keep the event name readable and
// escape everything else, and keep one user's events apart from another's.
// A name without a namespace is in the session's own, which "Local\" names.
std::string objectNameFor(const char* name) {
  static const char hex[] = "0123456789ABCDEF";
  static const char local[] = "Local\\";
  if (std::strncmp(name, local, sizeof local - 1) == 0) name += sizeof local - 1;
  std::string out = "/quenta-event." + std::to_string(static_cast<unsigned long>(getuid())) + ".";
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

SharedEventState* mapState(int fd) {
  void* p = mmap(nullptr, sizeof(SharedEventState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedEventState*>(p);
}

EventHandle* handleOf(HANDLE h) {
  auto* e = static_cast<EventHandle*>(h);
  if (!e || e->magic.load() != kEventMagic) return nullptr;
  return e;
}

// The handle, if it is one with `access`; else null with the error set.
EventHandle* handleFor(HANDLE h, DWORD access) {
  EventHandle* e = handleOf(h);
  if (!e) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if ((e->access & access) != access) {
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return e;
}

HANDLE wrapState(SharedEventState* state, std::string objectName, DWORD access) {
  auto* h = new (std::nothrow) EventHandle{{kEventMagic}, state, std::move(objectName), access};
  if (!h) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  state->handles.fetch_add(1);
  return h;
}

HANDLE createUnnamed(BOOL manualReset, BOOL initialState) {
  void* p = mmap(nullptr, sizeof(SharedEventState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  auto* state = static_cast<SharedEventState*>(p);
  state->signalled = initialState ? 1 : 0;
  state->autoReset = manualReset ? 0 : 1;
  HANDLE h = wrapState(state, std::string(), EVENT_ALL_ACCESS);
  if (!h) munmap(p, sizeof(SharedEventState));
  return h;
}

// Opens the object, creating it when asked; false in `created` for one that existed.
int openObject(const std::string& objectName, bool create, bool& created) {
  created = false;
  if (create) {
    int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      if (ftruncate(fd, sizeof(SharedEventState)) != 0) {
        close(fd);
        shm_unlink(objectName.c_str());
        return -1;
      }
      created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  int fd = shm_open(objectName.c_str(), O_RDWR, 0);
  if (fd < 0) return -1;
  struct stat st;
  // An object still being sized by its creator, or not one of ours.
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(SharedEventState))) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

// The handle and its name are made first, so that a failure to have their
// memory leaves nothing opened or mapped; after the mapping nothing can fail.
HANDLE openNamed(const char* name, bool create, BOOL manualReset, BOOL initialState, DWORD access) {
  std::unique_ptr<EventHandle> handle(new EventHandle{{0}, nullptr, objectNameFor(name), access});
  bool created = false;
  int fd = openObject(handle->objectName, create, created);
  if (fd < 0) {
    lastError = errorFromErrno(errno);
    return nullptr;
  }
  SharedEventState* state = mapState(fd);
  close(fd);
  if (!state) {
    if (created) shm_unlink(handle->objectName.c_str());
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (created) {
    state->signalled = initialState ? 1 : 0;
    state->autoReset = manualReset ? 0 : 1;
  }
  state->handles.fetch_add(1);
  handle->state = state;
  handle->magic.store(kEventMagic);
  lastError = created || !create ? 0 : ERROR_ALREADY_EXISTS;
  return handle.release();
}

// What an entry point answers when the memory for a handle or a name cannot be
// had: no exception leaves a function of C linkage.
HANDLE outOfMemory() noexcept {
  lastError = ERROR_NOT_ENOUGH_MEMORY;
  return nullptr;
}

// Where glibc keeps shared-memory objects: shm_open("/x") is this folder's "x".
constexpr const char* kSharedMemoryFolder = "/dev/shm";

// The process id that ends `entry` after `prefix`, or 0 when `entry` is not such a name.
pid_t processIdAfter(const char* entry, const std::string& prefix) {
  if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return 0;
  const char* digits = entry + prefix.size();
  const std::size_t length = std::strlen(digits);
  if (length == 0 || length > 9 || std::strspn(digits, "0123456789") != length) return 0;
  return static_cast<pid_t>(std::atol(digits));
}

bool processEnded(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

bool takeSignal(SharedEventState* state) {
  if (state->autoReset.load()) {
    std::uint32_t expected = 1;
    return state->signalled.compare_exchange_strong(expected, 0);
  }
  return state->signalled.load() != 0;
}

}  // namespace

extern "C" {

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) try {
  if (!name || !*name) return createUnnamed(manualReset, initialState);
  return openNamed(name, true, manualReset, initialState, EVENT_ALL_ACCESS);
} catch (...) {
  return outOfMemory();
}

HANDLE OpenEventA(DWORD desiredAccess, BOOL, LPCSTR name) try {
  if (!name || !*name) {
    lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return openNamed(name, false, TRUE, FALSE, desiredAccess);
} catch (...) {
  return outOfMemory();
}

BOOL SetEvent(HANDLE h) {
  EventHandle* e = handleFor(h, EVENT_MODIFY_STATE);
  if (!e) return FALSE;
  e->state->signalled.store(1);
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  EventHandle* e = handleFor(h, EVENT_MODIFY_STATE);
  if (!e) return FALSE;
  e->state->signalled.store(0);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  EventHandle* e = handleFor(h, SYNCHRONIZE);
  if (!e) return WAIT_FAILED;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (takeSignal(e->state)) return WAIT_OBJECT_0;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (milliseconds != INFINITE && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds))
      return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

BOOL CloseHandle(HANDLE h) {
  EventHandle* e = handleOf(h);
  if (!e) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  e->magic.store(0);
  const bool last = e->state->handles.fetch_sub(1) == 1;
  if (last && !e->objectName.empty()) shm_unlink(e->objectName.c_str());
  munmap(e->state, sizeof(SharedEventState));
  delete e;
  return TRUE;
}

DWORD GetLastError(void) { return lastError; }

void EventObjectPath(const char* name, char* path, std::size_t size) try {
  std::snprintf(path, size, "%s%s", kSharedMemoryFolder, objectNameFor(name).c_str());
} catch (...) {
  std::snprintf(path, size, "%s", kSharedMemoryFolder);
}

void RemoveEventsOfEndedProcesses(const char* prefix) try {
  const std::string objectPrefix = objectNameFor(prefix).substr(1);  // without the leading "/"
  DIR* folder = opendir(kSharedMemoryFolder);
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) {
    const pid_t pid = processIdAfter(entry->d_name, objectPrefix);
    char objectName[NAME_MAX + 2];
    if (pid > 0 && processEnded(pid) &&
        std::snprintf(objectName, sizeof objectName, "/%s", entry->d_name) < static_cast<int>(sizeof objectName)) {
      shm_unlink(objectName);
    }
  }
  closedir(folder);
} catch (...) {
  // No memory for the prefix: the stale events wait for the next process.
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (globalAllocRefused()) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // A zero-byte request still gives a distinct block, as on Windows.
  const SIZE_T size = bytes ? bytes : 1;
  void* p = (flags & GMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
  if (!p) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  countGlobalBlock(1);
  return p;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block) {
    std::free(block);
    countGlobalBlock(-1);
  }
  return nullptr;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int _getpid(void) { return static_cast<int>(getpid()); }

}  // extern "C"

#if defined(QUENTA_TEST_SEAMS)
namespace kernel_test {
void failGlobalAlloc(bool fail) { globalAllocFails.store(fail); }
long globalBlocksInUse() { return globalBlocks.load(); }
}  // namespace kernel_test
#endif
