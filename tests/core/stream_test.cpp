#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "imgkit_platform.h"
#include "support/test_support.h"

using namespace imgkit;

namespace {

struct MemoryBlock {
  explicit MemoryBlock(size_t n) : handle(plat_global_alloc(n)), p(static_cast<uint8_t*>(plat_global_lock(handle))) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i);
  }
  ~MemoryBlock() {
    plat_global_unlock(handle);
    plat_global_free(handle);
  }
  PLAT_HGLOBAL handle;
  uint8_t* p;
};

TEST(MemoryStream, ReadsStopAtTheEndOfTheBlock) {
  MemoryBlock block(1000);
  EXPECT_EQ(memory_source_set(block.p), 1000u);
  std::vector<uint8_t> buf(600);
  EXPECT_EQ(stream_read(kMemoryFile, buf.data(), 600), 600);
  EXPECT_EQ(stream_read(kMemoryFile, buf.data(), 600), 400);
  EXPECT_EQ(buf[399], static_cast<uint8_t>(999));
  EXPECT_EQ(stream_read(kMemoryFile, buf.data(), 600), 0);
  EXPECT_EQ(stream_length(kMemoryFile), 1000) << "the length of a memory stream is its position";
}

TEST(MemoryStream, SeeksAreUncheckedButNeverWrap) {
  MemoryBlock block(5000);
  memory_source_set(block.p);
  struct Case {
    int32_t offset;
    int origin;
    int32_t want;
  };
  const Case cases[] = {
      {-768, 2, 4232}, {10, 1, 4242}, {100, 0, 100}, {6000, 0, 6000}, {-200, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_seek(kMemoryFile, c.offset, c.origin), c.want);
  // A position before the start reads nothing rather than wrapping to a huge offset.
  uint8_t b;
  EXPECT_EQ(stream_read(kMemoryFile, &b, 1), 0);
  stream_seek(kMemoryFile, 6000, 0);
  EXPECT_EQ(stream_read(kMemoryFile, &b, 1), 0);
  EXPECT_EQ(stream_write(kMemoryFile, &b, 1), 0);
}

TEST(MemoryStream, InteriorPointersAreBoundedByTheirBlock) {
  MemoryBlock block(100);
  EXPECT_EQ(memory_source_set(block.p + 30), 70u);
  std::vector<uint8_t> buf(200);
  EXPECT_EQ(stream_read(kMemoryFile, buf.data(), 200), 70);
  EXPECT_EQ(buf[0], 30);
}

TEST(MemoryStream, ForeignMemoryIsVouchedForOrGivenALength) {
  std::vector<uint8_t> heap(50, 7);
  EXPECT_EQ(memory_source_set(heap.data()), 0u);
  EXPECT_EQ(memory_size(), kUnboundedMemory);
  uint8_t buf[40];
  EXPECT_EQ(stream_read(kMemoryFile, buf, 40), 40);
  memory_source_set_len(heap.data(), 50);
  EXPECT_EQ(stream_read(kMemoryFile, buf, 40), 40);
  EXPECT_EQ(stream_read(kMemoryFile, buf, 40), 10);
}

TEST(MemoryStream, WritesFillTheTargetAndStopAtItsEnd) {
  MemoryBlock block(8);
  memory_source_set(block.p);
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(stream_write(kMemoryFile, data, 6), 6);
  EXPECT_EQ(stream_write(kMemoryFile, data, 6), 2);
  EXPECT_EQ(stream_write(kMemoryFile, data, 6), 0);
  EXPECT_EQ(memory_position(), 8u);
  EXPECT_EQ(block.p[7], 2);
}

struct HookLog {
  int reads = 0, writes = 0, seeks = 0;
  int last_fd = 0;
};
HookLog g_hooks;
int hook_read(int fd, void* buf, int count) {
  ++g_hooks.reads;
  g_hooks.last_fd = fd;
  std::memset(buf, 0x42, static_cast<size_t>(count));
  return count;
}
int hook_write(int fd, const void*, int count) {
  ++g_hooks.writes;
  g_hooks.last_fd = fd;
  return count;
}
int32_t hook_seek(int fd, int32_t offset, int) {
  ++g_hooks.seeks;
  g_hooks.last_fd = fd;
  return offset + 1000;
}

TEST(StreamHooks, TakePrecedenceForEveryDesignatorExceptLength) {
  MemoryBlock block(100);
  memory_source_set(block.p);
  IMGLOW_set_fileio(hook_read, hook_write, hook_seek);
  g_hooks = HookLog{};
  uint8_t buf[10];
  EXPECT_EQ(stream_read(kMemoryFile, buf, 10), 10);
  EXPECT_EQ(buf[0], 0x42);
  EXPECT_EQ(memory_position(), 0u) << "a hooked read leaves the memory position alone";
  EXPECT_EQ(stream_write(77, buf, 5), 5);
  EXPECT_EQ(stream_seek(5, 3, 0), 1003);
  EXPECT_EQ(g_hooks.last_fd, 5);
  EXPECT_EQ(stream_length(kMemoryFile), 0) << "length is never hooked";
  EXPECT_EQ((std::vector<int>{g_hooks.reads, g_hooks.writes, g_hooks.seeks}), (std::vector<int>{1, 1, 1}));
  IMGLOW_set_fileio(nullptr, nullptr, nullptr);
  EXPECT_EQ(stream_read(kMemoryFile, buf, 10), 10);
  EXPECT_EQ(buf[9], 9);
}

TEST(Files, ReadWriteSeekAndLength) {
  testsupport::TempDir dir;
  std::string path = dir.file("f.bin");
  int fd = plat_file_open(path.c_str(), PLAT_OF_CREATE);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fd, kMemoryFile);
  EXPECT_EQ(stream_write(fd, "abcdefgh", 8), 8);
  EXPECT_EQ(stream_seek(fd, 2, 0), 2);
  EXPECT_EQ(stream_length(fd), 8);
  EXPECT_EQ(stream_seek(fd, 0, 1), 2) << "length keeps the position";
  char buf[10] = {};
  EXPECT_EQ(stream_read(fd, buf, 10), 6);
  EXPECT_STREQ(buf, "cdefgh");
  EXPECT_EQ(stream_read(fd, buf, 10), 0);
  stream_close(fd);
  // Read-write open keeps the contents; create empties them.
  fd = plat_file_open(path.c_str(), PLAT_OF_READWRITE);
  EXPECT_EQ(stream_length(fd), 8);
  stream_close(fd);
  fd = plat_file_open(path.c_str(), PLAT_OF_CREATE);
  EXPECT_EQ(stream_length(fd), 0);
  stream_close(fd);
  EXPECT_EQ(plat_file_open(dir.file("missing").c_str(), PLAT_OF_READ), PLAT_HFILE_ERROR);
  EXPECT_EQ(plat_file_open("", PLAT_OF_READ), PLAT_HFILE_ERROR);
  EXPECT_EQ(plat_file_open(dir.path().c_str(), PLAT_OF_READ), PLAT_HFILE_ERROR) << "a directory";
}

TEST(TempFile, UniquePrivateAndReopenable) {
  testsupport::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  char a[kTempPathSize], b[kTempPathSize];
  int fa = temp_file_open(a, sizeof a, 0);
  int fb = temp_file_open(b, sizeof b, 0);
  unsetenv("TMPDIR");
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::string(a).rfind(dir.path() + "/img", 0), 0u) << a;
  struct stat st;
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(stream_write(fa, "xyz", 3), 3);
  stream_close(fa);
  int again = temp_file_open(a, sizeof a, 1);
  ASSERT_GE(again, 0);
  char buf[4] = {};
  EXPECT_EQ(stream_read(again, buf, 3), 3);
  EXPECT_STREQ(buf, "xyz");
  stream_close(again);
  stream_close(fb);
  temp_file_remove(a);
  temp_file_remove(b);
  EXPECT_NE(stat(dir.file("img").c_str(), &st), 0);
  EXPECT_EQ(a[0], '\0');
  EXPECT_EQ(temp_file_open(a, sizeof a, 2), -1);
}

TEST(Tracked, TwentyBlocksAtMostAndForeignPointersIgnored) {
  long blocks = plat_global_live_blocks();
  std::vector<void*> held;
  for (int i = 0; i < kTrackedEntries; ++i) {
    void* p = tracked_alloc(16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(p)[15], 0) << "zero-filled";
    held.push_back(p);
  }
  EXPECT_EQ(tracked_alloc(16), nullptr) << "a 21st block is refused";
  int local = 0;
  tracked_free(&local);
  EXPECT_EQ(tracked_count(), kTrackedEntries);
  tracked_free(held[3]);
  EXPECT_EQ(tracked_count(), kTrackedEntries - 1);
  EXPECT_NE(tracked_alloc(8), nullptr) << "a freed entry is reused";
  tracked_free_all();
  EXPECT_EQ(tracked_count(), 0);
  EXPECT_EQ(plat_global_live_blocks(), blocks);
}

TEST(Utilities, ByteSwapsAndRowCopies) {
  uint8_t w[] = {1, 2, 3, 4, 5, 6, 7, 8};
  swap32_array(w, 1);
  EXPECT_EQ((std::vector<uint8_t>(w, w + 4)), (std::vector<uint8_t>{4, 3, 2, 1}));
  swap16_array(w + 4, 2);
  EXPECT_EQ((std::vector<uint8_t>(w + 4, w + 8)), (std::vector<uint8_t>{6, 5, 8, 7}));
  swap16_array(w, 0);
  swap32_array(w, -1);
  EXPECT_EQ(w[0], 4);
  uint8_t rows[12] = {};
  const uint8_t src[4] = {9, 8, 7, 6};
  dib_row_put(src, rows, 2, 4);
  uint8_t dst[4];
  dib_row_get(rows, dst, 2, 4);
  EXPECT_EQ(std::memcmp(dst, src, 4), 0);
  EXPECT_EQ(rows[7], 0);
}

}  // namespace
