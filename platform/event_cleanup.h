// What our kernel layer needs beyond Windows' calls: on Windows a process's
// handles close when it ends, however it ends, and its named events go with
// them; here a process that is killed cannot close its handles, and the
// shared-memory object behind a named event would stay until the next boot.
#pragma once

#if !defined(_WIN32)
#  include <cstddef>

#  include "platform/kit_api.h"

extern "C" {
// Removes the named events whose names are `prefix` followed by the decimal id
// of a process that no longer exists. An event of a live process, or with
// anything else after the prefix, is left alone. Handles still open on a
// removed event keep working; the name is free for the next process.
QUENTA_KIT_API void RemoveEventsOfEndedProcesses(const char* prefix);
// The file a named event is kept in ("/dev/shm/..."), for a message that names
// it; cut to `size` bytes, terminated.
QUENTA_KIT_API void EventObjectPath(const char* name, char* path, std::size_t size);
}
#endif
