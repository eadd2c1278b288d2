/*
 * Checks the stream layer, which reads and writes a file, a memory block or a byte range of
 * another stream through one integer designator. Opening yields that designator, and read, write,
 * seek, length and size take it; the tests hold it in a ScopedStream or close it themselves. The
 * table of sources, the user hooks, the tracked blocks and TMPDIR are shared by the whole process,
 * so the tests undo what they change. The closing tests cover temporary files, tracked allocations
 * and small byte and row helpers.
 */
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

// A locked global block whose byte i holds i mod 256, so a value read back tells its offset.
struct MemoryBlock {
  explicit MemoryBlock(size_t n) : handle(plat_global_alloc(n)), p(static_cast<uint8_t*>(plat_global_lock(handle))) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i);
  }
  ~MemoryBlock() {
    plat_global_unlock(handle);
    plat_global_free(handle);
  }
  // Declared before p because members are initialised in declaration order and p is locked through
  // the handle.
  PLAT_HGLOBAL handle;
  uint8_t* p;
};

TEST(MemoryStream, ReadsStopAtTheEndOfTheBlock) {
  MemoryBlock block(1000);
  uint32_t found = 0;
  ScopedStream m(stream_open_memory_block(block.p, &found));
  EXPECT_EQ(found, 1000u);
  std::vector<uint8_t> buf(600);
  EXPECT_EQ(stream_read(m.fd(), buf.data(), 600), 600);
  EXPECT_EQ(stream_read(m.fd(), buf.data(), 600), 400);
  // The last byte of the block, 999 mod 256 = 231, arrives as byte 399 of the second read.
  EXPECT_EQ(buf[399], static_cast<uint8_t>(999));
  EXPECT_EQ(stream_read(m.fd(), buf.data(), 600), 0);
  EXPECT_EQ(stream_length(m.fd()), 1000) << "the length of a memory stream is its position";
  EXPECT_EQ(stream_size(m.fd()), 1000u);
}

TEST(MemoryStream, SeeksAreUncheckedButNeverWrap) {
  MemoryBlock block(5000);
  ScopedStream m(stream_open_memory_block(block.p, nullptr));
  struct Case {
    int32_t offset;
    int origin;
    int32_t want;
  };
  // The cases run on one stream and build on each other: 5000 - 768 is 4232, and 10 further is
  // 4242. Going past the end to 6000 is accepted; a target before the start returns -1.
  const Case cases[] = {
      {-768, 2, 4232}, {10, 1, 4242}, {100, 0, 100}, {6000, 0, 6000}, {-200, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_seek(m.fd(), c.offset, c.origin), c.want);
  // A position before the start reads nothing rather than wrapping to a huge offset.
  uint8_t b;
  EXPECT_EQ(stream_read(m.fd(), &b, 1), 0);
  stream_seek(m.fd(), 6000, 0);
  EXPECT_EQ(stream_read(m.fd(), &b, 1), 0);
  EXPECT_EQ(stream_write(m.fd(), &b, 1), 0);
}

TEST(MemoryStream, InteriorPointersAreBoundedByTheirBlock) {
  MemoryBlock block(100);
  uint32_t found = 0;
  ScopedStream m(stream_open_memory_block(block.p + 30, &found));
  EXPECT_EQ(found, 70u);
  std::vector<uint8_t> buf(200);
  EXPECT_EQ(stream_read(m.fd(), buf.data(), 200), 70);
  EXPECT_EQ(buf[0], 30);
}

TEST(MemoryStream, ForeignMemoryIsVouchedForOrGivenALength) {
  std::vector<uint8_t> heap(50, 7);
  uint32_t found = 1;
  ScopedStream vouched(stream_open_memory_block(heap.data(), &found));
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(stream_size(vouched.fd()), kUnboundedMemory);
  uint8_t buf[40];
  // Without a known length the stream does not stop by itself, so this read stays inside the 50
  // bytes.
  EXPECT_EQ(stream_read(vouched.fd(), buf, 40), 40);
  ScopedStream bounded(stream_open_memory(heap.data(), 50));
  EXPECT_EQ(stream_read(bounded.fd(), buf, 40), 40);
  EXPECT_EQ(stream_read(bounded.fd(), buf, 40), 10);
}

TEST(MemoryStream, WritesFillTheTargetAndStopAtItsEnd) {
  MemoryBlock block(8);
  ScopedStream m(stream_open_memory_block(block.p, nullptr));
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(stream_write(m.fd(), data, 6), 6);
  // Only 2 of the 8 bytes are left, so the write is cut short; the block ends with the first two
  // bytes of data, which is why p[7] is 2.
  EXPECT_EQ(stream_write(m.fd(), data, 6), 2);
  EXPECT_EQ(stream_write(m.fd(), data, 6), 0);
  EXPECT_EQ(stream_length(m.fd()), 8);
  EXPECT_EQ(block.p[7], 2);
}

TEST(MemoryStream, EachSourceKeepsItsOwnPosition) {
  std::vector<uint8_t> a(10, 1), b(10, 2);
  ScopedStream first(stream_open_memory(a.data(), 10));
  ScopedStream second(stream_open_memory(b.data(), 10));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first.fd(), second.fd());
  uint8_t buf[6];
  EXPECT_EQ(stream_read(first.fd(), buf, 6), 6);
  EXPECT_EQ(stream_read(second.fd(), buf, 6), 6);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(stream_read(first.fd(), buf, 6), 4);
  EXPECT_EQ(buf[0], 1);
}

TEST(RangeStream, ReadsOnlyItsBytesOfTheParent) {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  ScopedStream parent(stream_open_memory(bytes.data(), 100));
  struct Case {
    uint32_t offset, length;
    int32_t seek_to;
    int want_count;
    int want_first;
  };
  // Offsets and seeks add up: start 10 and seek 15 reach byte 25 and leave 5 of 20. A want_first
  // of -1 means that no byte is expected.
  const Case cases[] = {
      {10, 20, 0, 20, 10},   // the range as a whole
      {10, 20, 15, 5, 25},   // a seek inside it is relative to its start
      {90, 20, 0, 10, 90},   // clipped at the parent's end
      {10, 20, 25, 0, -1},   // past its end: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset + 1000 * c.seek_to);
    ScopedStream range(stream_open_range(parent.fd(), c.offset, c.length));
    ASSERT_TRUE(range.ok());
    EXPECT_EQ(stream_seek(range.fd(), c.seek_to, 0), c.seek_to);
    uint8_t buf[64] = {};
    EXPECT_EQ(stream_read(range.fd(), buf, 64), c.want_count);
    if (c.want_first >= 0) {
      EXPECT_EQ(buf[0], c.want_first);
    }
    // The size stays the length asked for, also where the parent ends sooner: 20 for the range at
    // 90, though 10 bytes can be read.
    EXPECT_EQ(stream_size(range.fd()), c.length);
  }
}

TEST(Sources, TableFullIsAMemoryErrorAndClosingFreesASlot) {
  uint8_t byte = 0;
  std::vector<int> open;
  int fd;
  while ((fd = stream_open_memory(&byte, 1)) >= 0) open.push_back(fd);
  EXPECT_EQ(fd, IMG_ERR_MEMORY);
  ASSERT_FALSE(open.empty());
  stream_close(open.back());
  open.pop_back();
  int again = stream_open_memory(&byte, 1);
  EXPECT_GE(again, 0);
  open.push_back(again);
  // The table is shared, so sources left open would make later tests fail to open theirs.
  for (int f : open) stream_close(f);
}

struct HookLog {
  int reads = 0, writes = 0, seeks = 0;
  int last_fd = 0;
};
// Global because the hooks are plain functions and have no other way to report.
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
  ScopedStream m(stream_open_memory_block(block.p, nullptr));
  // The hooks apply to the whole process and stay until they are replaced by null below; the last
  // read then proves that the position is still 0, since buf[9] is 9.
  IMGLOW_set_fileio(hook_read, hook_write, hook_seek);
  g_hooks = HookLog{};
  uint8_t buf[10];
  EXPECT_EQ(stream_read(m.fd(), buf, 10), 10);
  EXPECT_EQ(buf[0], 0x42);
  EXPECT_EQ(g_hooks.last_fd, kMemoryFile) << "hooks see a memory source as the memory file";
  EXPECT_EQ(stream_length(m.fd()), 0) << "a hooked read leaves the memory position alone";
  // 77 was never opened here; the call succeeds because the hook takes it in place of a real
  // write.
  EXPECT_EQ(stream_write(77, buf, 5), 5);
  EXPECT_EQ(stream_seek(5, 3, 0), 1003);
  EXPECT_EQ(g_hooks.last_fd, 5);
  EXPECT_EQ(stream_length(kMemoryFile), 0) << "length is never hooked";
  EXPECT_EQ((std::vector<int>{g_hooks.reads, g_hooks.writes, g_hooks.seeks}), (std::vector<int>{1, 1, 1}));
  IMGLOW_set_fileio(nullptr, nullptr, nullptr);
  EXPECT_EQ(stream_read(m.fd(), buf, 10), 10);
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
  // Cleared before the first assertion, which on failure would return with TMPDIR still naming
  // this test's directory.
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
  // Mode 0 created the file and wrote its name to a; mode 1 opens the file of that name again with
  // its contents, and mode 2 is refused at the end.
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
  // Fills the entry freed above; this block is not kept in held, since tracked_free_all releases
  // it with the others.
  EXPECT_NE(tracked_alloc(8), nullptr) << "a freed entry is reused";
  tracked_free_all();
  EXPECT_EQ(tracked_count(), 0);
  EXPECT_EQ(plat_global_live_blocks(), blocks);
}

TEST(Utilities, ByteSwapsAndRowCopies) {
  uint8_t w[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The count is in elements, not bytes: 1 swaps four bytes here, and 2 below swaps two pairs.
  // Counts of 0 and -1 change nothing.
  swap32_array(w, 1);
  EXPECT_EQ((std::vector<uint8_t>(w, w + 4)), (std::vector<uint8_t>{4, 3, 2, 1}));
  swap16_array(w + 4, 2);
  EXPECT_EQ((std::vector<uint8_t>(w + 4, w + 8)), (std::vector<uint8_t>{6, 5, 8, 7}));
  swap16_array(w, 0);
  swap32_array(w, -1);
  EXPECT_EQ(w[0], 4);
  uint8_t rows[12] = {};
  const uint8_t src[4] = {9, 8, 7, 6};
  // Row 2 of 4 bytes begins at offset 8, so rows[7], the end of row 1, must stay 0.
  dib_row_put(src, rows, 2, 4);
  uint8_t dst[4];
  dib_row_get(rows, dst, 2, 4);
  EXPECT_EQ(std::memcmp(dst, src, 4), 0);
  EXPECT_EQ(rows[7], 0);
}

}  // namespace
