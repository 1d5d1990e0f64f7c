// The whole call in a 32-bit process whose address space is used up, so that
// the system cannot reserve the stack of one more thread: the call must give
// the same replies and bytes as before, on the calling thread alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "host/cancel_event.h"
#include "lua_session.h"

namespace {

const std::vector<std::string> kSuccess = {"Quenta:%10", "Quenta:%90", "Quenta:OK"};

// Small enough that every buffer of the call fits in the holes left behind.
const char kSource[] = "source = host.sample(300, 240)";

// The stack a new thread of this program reserves, from its image header.
std::size_t threadStackReserve() {
  const auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return nt->OptionalHeader.SizeOfStackReserve;
}

// Reserves blocks of `size` until none is left: afterwards no hole can take
// a block of that size. Returns the blocks, to be released.
std::vector<void*> reserveAll(std::size_t size) {
  std::vector<void*> blocks;
  blocks.reserve(4096);
  while (void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) blocks.push_back(block);
  return blocks;
}

void releaseAll(const std::vector<void*>& blocks) {
  for (void* block : blocks) VirtualFree(block, 0, MEM_RELEASE);
}

DWORD WINAPI doNothing(void*) { return 0; }

bool threadCanStart() {
  HANDLE thread = CreateThread(nullptr, 0, doNothing, nullptr, 0, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

TEST(ExhaustedAddressSpace, TheCallRunsOnTheCallingThreadWithTheSameBytes) {
  ASSERT_TRUE(createCancelEvent());
  LuaSession session;
  ASSERT_EQ(session.run(kSource), "");
  ASSERT_EQ(session.run("normal = Quenta(source):bytes()"), "");
  ASSERT_EQ(session.replies, kSuccess);
  session.replies.clear();

  const std::vector<void*> blocks = reserveAll(threadStackReserve());
  const bool refused = !threadCanStart();
  const std::string error = refused ? session.run("same = Quenta(source):bytes() == normal") : "";
  releaseAll(blocks);
  ASSERT_TRUE(refused) << "a thread still started with " << blocks.size() << " blocks reserved";
  EXPECT_EQ(error, "");
  EXPECT_EQ(session.replies, kSuccess);
  EXPECT_EQ(session.number("return same and 1 or 0"), 1) << "other bytes";
}

}  // namespace
