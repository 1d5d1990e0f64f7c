// The Windows kernel and C run-time calls that the plug-in and the host make.
// On Windows they are the real ones. Elsewhere this header declares our layer
// with the same names, types and meaning (kernel_posix.cpp): named events are
// manual-reset and visible to other processes of the same user, so one process
// can signal another's cancel event as on Windows.
#pragma once

#if defined(_WIN32)
#  include <process.h>
#  include <windows.h>
#else
#  include <cstddef>
#  include <cstdint>
#  include "platform/kit_api.h"

typedef void* HANDLE;
typedef void* HGLOBAL;
typedef int BOOL;
typedef std::uint32_t DWORD;
typedef unsigned int UINT;
typedef std::size_t SIZE_T;
typedef const char* LPCSTR;
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#  ifndef TRUE
#    define TRUE 1
#  endif
#  ifndef FALSE
#    define FALSE 0
#  endif

constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;

extern "C" {
QUENTA_KIT_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
QUENTA_KIT_API HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
QUENTA_KIT_API BOOL SetEvent(HANDLE event);
QUENTA_KIT_API BOOL ResetEvent(HANDLE event);
QUENTA_KIT_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
QUENTA_KIT_API BOOL CloseHandle(HANDLE handle);
QUENTA_KIT_API DWORD GetLastError(void);
QUENTA_KIT_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
QUENTA_KIT_API HGLOBAL GlobalFree(HGLOBAL block);
QUENTA_KIT_API void Sleep(DWORD milliseconds);
QUENTA_KIT_API int _getpid(void);
}
#endif
