// The 16-bit-compatible file calls over POSIX descriptors.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imgkit_platform.h"

namespace {

// The library's memory stream designator: no file may ever be given this number.
constexpr int kMemoryFileDesignator = 32767;

// Returns a descriptor that is never 32767, or -1 when no duplicate can be made. The result has to
// replace the caller's own copy, because the descriptor passed in may be closed here.
int avoid_memory_designator(int fd) {
  if (fd != kMemoryFileDesignator) return fd;
  // While 32767 is still open the duplicate cannot get that number.
  int other = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // Closed even when the duplication failed, so a caller that gets -1 has nothing left to release.
  close(fd);
  return other;
}

// Moves the whole count unless the file ends; an error after some bytes reports those bytes.
template <class Step>
int transfer_all(int count, bool have_buffer, Step step) {
  // A null buffer is accepted for a count of zero, which returns 0 without calling step.
  if (count < 0 || (!have_buffer && count > 0)) return PLAT_HFILE_ERROR;
  int done = 0;
  while (done < count) {
    ssize_t n = step(done);
    if (n < 0) {
      // A signal arrived before any byte moved, so the same step is tried again.
      if (errno == EINTR) continue;
      return done > 0 ? done : PLAT_HFILE_ERROR;
    }
    // End of file: asking for 100 bytes of a 60-byte file gets 60, then 0, and returns 60.
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

}  // namespace

extern "C" {

int plat_file_open(const char* path, int mode) {
  if (!path || !*path) return PLAT_HFILE_ERROR;
  int flags = O_CLOEXEC;
  // The mode bits are tested in order of precedence: create wins over read-write, which wins over
  // write, and with none of them set the file is opened for reading.
  if (mode & PLAT_OF_CREATE) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else if (mode & PLAT_OF_READWRITE) {
    flags |= O_RDWR;
  } else if (mode & PLAT_OF_WRITE) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  int fd;
  do {
    fd = open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PLAT_HFILE_ERROR;
  struct stat st;
  // POSIX lets a directory be opened for reading, so it has to be turned away after the open.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return PLAT_HFILE_ERROR;
  }
  fd = avoid_memory_designator(fd);
  return fd < 0 ? PLAT_HFILE_ERROR : fd;
}

int plat_file_read(int fd, void* buffer, int count) {
  return transfer_all(count, buffer != nullptr, [&](int done) {
    return read(fd, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
  });
}

int plat_file_write(int fd, const void* buffer, int count) {
  return transfer_all(count, buffer != nullptr, [&](int done) {
    return write(fd, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
  });
}

int32_t plat_file_seek(int fd, int32_t offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  off_t pos = lseek(fd, static_cast<off_t>(offset), whence);
  // A position above INT32_MAX does not fit the 32-bit result and is reported like a failed seek.
  if (pos < 0 || pos > INT32_MAX) return -1;
  return static_cast<int32_t>(pos);
}

int plat_file_close(int fd) { return close(fd) == 0 ? 0 : -1; }

int plat_file_remove(const char* path) { return (path && std::remove(path) == 0) ? 0 : -1; }

// Returns the full length of the directory name without the terminator, even when the copy was cut
// short, so a result of size or more tells the caller about truncation.
size_t plat_temp_dir(char* buffer, size_t size) {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  std::string d(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (buffer && size > 0) {
    size_t n = d.size() < size - 1 ? d.size() : size - 1;
    std::memcpy(buffer, d.data(), n);
    buffer[n] = '\0';
  }
  return d.size();
}

int plat_temp_file_create(const char* prefix, char* buffer, size_t size) {
  char dir[4096];
  size_t dir_len = plat_temp_dir(dir, sizeof dir);
  if (dir_len >= sizeof dir) return -1;
  // mkostemp needs the six X at the very end and overwrites them in place, which is why the
  // template is built in full and copied to the caller's buffer first.
  std::string path = std::string(dir) + "/" + (prefix ? prefix : "") + "XXXXXX";
  if (!buffer || path.size() + 1 > size) return -1;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  int fd = mkostemp(buffer, O_CLOEXEC);  // O_EXCL and mode 0600
  if (fd < 0) {
    buffer[0] = '\0';
    return -1;
  }
  int safe = avoid_memory_designator(fd);
  if (safe < 0) {
    // The file already exists on disk at this point, so it is removed along with its name when no
    // usable descriptor is left.
    unlink(buffer);
    buffer[0] = '\0';
    return -1;
  }
  return safe;
}

}  // extern "C"
