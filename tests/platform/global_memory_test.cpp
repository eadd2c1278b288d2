/*
 * Checks memory blocks that are reached through integer handles, and two rules of the file calls.
 * A block is allocated, locked to get its address, unlocked and freed by its handle; sizes, lock
 * counts and the count of live blocks are compared along the way. The file tests change
 * process-wide state, the descriptor limit and TMPDIR.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include <sys/resource.h>

#include "imgkit_platform.h"

namespace {

TEST(GlobalMemory, HandlesAreSmallIdsAndBlocksZeroFilled) {
  // Blocks are counted relative to this value, because other tests share the process.
  long live = plat_global_live_blocks();
  std::set<PLAT_HGLOBAL> seen;
  for (int i = 0; i < 50; ++i) {
    PLAT_HGLOBAL h = plat_global_alloc(100);
    EXPECT_GE(h, 32);
    // All 50 blocks stay alive during the loop, so a repeated handle would mean two live blocks
    // share it.
    EXPECT_TRUE(seen.insert(h).second);
    auto* p = static_cast<uint8_t*>(plat_global_lock(h));
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(p[k], 0);
    EXPECT_EQ(plat_global_size(h), 100u);
    EXPECT_EQ(plat_global_handle(p), h);
    // Unlocking returns the locks that remain, here none.
    EXPECT_EQ(plat_global_unlock(h), 0);
  }
  EXPECT_EQ(plat_global_live_blocks(), live + 50);
  for (PLAT_HGLOBAL h : seen) EXPECT_EQ(plat_global_free(h), 0);
  EXPECT_EQ(plat_global_live_blocks(), live);
}

TEST(GlobalMemory, LocksNestAndFreeingALockedBlockFreesIt) {
  PLAT_HGLOBAL h = plat_global_alloc(8);
  void* a = plat_global_lock(h);
  void* b = plat_global_lock(h);
  EXPECT_EQ(a, b);
  EXPECT_EQ(plat_global_lock_count(h), 2);
  EXPECT_EQ(plat_global_unlock(h), 1);
  // One lock is still held at this point, and the free must succeed all the same.
  EXPECT_EQ(plat_global_free(h), 0);
  // A stale handle is refused, never dereferenced; so are values that were never handles.
  for (PLAT_HGLOBAL bad : {h, 0, 1, 31, -5, 0x7FFFFFFF}) {
    EXPECT_EQ(plat_global_lock(bad), nullptr) << bad;
    EXPECT_EQ(plat_global_size(bad), 0u) << bad;
    EXPECT_EQ(plat_global_lock_count(bad), -1) << bad;
    EXPECT_EQ(plat_global_realloc(bad, 10), 0) << bad;
    // Free returns 0 on success and the handle itself on failure, so for the bad value 0 both look
    // alike.
    EXPECT_EQ(plat_global_free(bad), bad) << bad;
  }
  EXPECT_NE(plat_global_alloc(1), h) << "a freed id is not handed out again at once";
}

TEST(GlobalMemory, AbsurdSizesFailFast) {
  EXPECT_EQ(plat_global_alloc(size_t{1} << 31), 0);
  EXPECT_EQ(plat_global_alloc(SIZE_MAX), 0);
  PLAT_HGLOBAL h = plat_global_alloc(4);
  EXPECT_EQ(plat_global_realloc(h, size_t{1} << 32), 0);
  EXPECT_EQ(plat_global_size(h), 4u) << "a failed realloc keeps the block";
  plat_global_free(h);
}

TEST(GlobalMemory, ReallocGrowsZeroFilledAndKeepsContents) {
  PLAT_HGLOBAL h = plat_global_alloc(4);
  std::memcpy(plat_global_lock(h), "abcd", 4);
  plat_global_unlock(h);
  // The handle stays the same but the address may change, so the block is locked again before it
  // is read.
  EXPECT_EQ(plat_global_realloc(h, 4096), h);
  auto* p = static_cast<char*>(plat_global_lock(h));
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  EXPECT_EQ(p[4095], 0);
  EXPECT_EQ(plat_global_handle(p), h);
  plat_global_unlock(h);
  plat_global_free(h);
}

TEST(GlobalMemory, PointerLookupsKnowOnlyOurBlocks) {
  PLAT_HGLOBAL h = plat_global_alloc(64);
  auto* p = static_cast<uint8_t*>(plat_global_lock(h));
  int on_stack = 0;
  EXPECT_EQ(plat_global_handle(p + 1), 0) << "interior pointers have no handle";
  EXPECT_EQ(plat_global_handle(&on_stack), 0);
  EXPECT_EQ(plat_global_handle(nullptr), 0);
  EXPECT_EQ(plat_global_extent(p), 64u);
  // The extent counts the bytes from the pointer to the block's end: 64 - 60 = 4, and 0 at the end
  // itself.
  EXPECT_EQ(plat_global_extent(p + 60), 4u);
  EXPECT_EQ(plat_global_extent(p + 64), 0u);
  EXPECT_EQ(plat_global_extent(&on_stack), 0u);
  plat_global_unlock(h);
  plat_global_free(h);
}

TEST(Files, NeverTheMemoryDesignator) {
  // Open files until descriptor 32767 would be next in line, if the limit allows it.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  rlimit saved = lim;
  lim.rlim_cur = 33000;
  if (lim.rlim_max < 33000) lim.rlim_max = 33000;  // allowed when privileged
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) GTEST_SKIP() << "descriptor limit below 32768";
  std::vector<int> fds;
  for (int i = 0; i < 40000; ++i) {
    // The system hands out the lowest free descriptor, so keeping each one open makes the numbers
    // climb towards 32767, which the call has to skip.
    int fd = plat_file_open("/dev/null", PLAT_OF_READ);
    if (fd < 0) break;
    ASSERT_NE(fd, 32767);
    fds.push_back(fd);
    if (fd > 32767) break;
  }
  // Without a descriptor above 32767 the loop has proved nothing, so the test fails even though no
  // wrong number appeared.
  bool reached = !fds.empty() && fds.back() > 32767;
  for (int fd : fds) plat_file_close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(reached);
}

TEST(Files, TemporaryDirectoryFollowsTmpdir) {
  char buf[64];
  setenv("TMPDIR", "/var/tmp/", 1);
  // The trailing slash is dropped, so the length is 8 rather than 9.
  EXPECT_EQ(plat_temp_dir(buf, sizeof buf), 8u);
  EXPECT_STREQ(buf, "/var/tmp");
  setenv("TMPDIR", "", 1);
  plat_temp_dir(buf, sizeof buf);
  EXPECT_STREQ(buf, "/tmp");
  unsetenv("TMPDIR");
  char tiny[4];
  // The result is the full length of "/tmp" without its terminator, while the buffer gets three
  // characters and a terminator. A result not below the buffer size therefore means the path was
  // cut.
  EXPECT_EQ(plat_temp_dir(tiny, sizeof tiny), 4u);
  EXPECT_STREQ(tiny, "/tm");
}

}  // namespace
