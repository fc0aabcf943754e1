/*
 * Wraps Linux file descriptors in a move-only owner and adds the folder and rename calls that work
 * on paths. The static openers return a File holding a fresh descriptor, which its destructor
 * closes. Failures mostly come back as Error values built from errno, while the two hints drop
 * theirs. To put a finished file in place durably, callers write, sync the file, rename it and
 * then sync the folder that holds the name.
 */
#include "platform/file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path_names.hpp"

namespace tessora::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak when fd_ is overwritten. The
    // self-check above keeps a self-move from closing the file it is meant to keep.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // The reset makes a second close() do nothing; otherwise it could close an unrelated file that
    // was given the same number.
    fd_ = -1;
  }
}

Result<File> File::open_read(const std::filesystem::path& path) {
  // The descriptor is owned from the start, so the early returns below close it. O_NOCTTY keeps a
  // terminal at this path from becoming the controlling one.
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.is_open()) return Error::last_os();
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return Error::last_os();
  if (!S_ISREG(st.st_mode)) return Error(ErrorKind::InvalidInput, "일반 파일이 아닙니다: " + path_text(path));
  // O_NONBLOCK was wanted only for the open; it is cleared while the other status flags are kept.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Error::last_os();
  return file;
}

Result<File> File::open_read_stream(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::last_os();
  struct stat st;
  // Opening a folder read-only succeeds and only reading it would fail, so it is turned away here
  // with EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Error::os(EISDIR);
  }
  return File(fd);
}

Result<File> File::create_new(const std::filesystem::path& path) {
  // O_EXCL makes the existence check and the creation one step, so two callers cannot both create
  // the same path.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Error::last_os();
  return File(fd);
}

Result<File> File::create_anonymous_temp() {
  const char* env = std::getenv("TMPDIR");
  const std::string folder = env && *env ? env : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return File(fd);
  // These three codes can mean that O_TMPFILE is not supported, so the named fallback is tried.
  // Others, such as a missing folder or no permission, are returned as they are.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Error::last_os();
  // The file system cannot make nameless files: a private name, unlinked at once.
  std::string name = folder + "/tessora-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Error::last_os();
  if (::unlink(name.c_str()) != 0) {
    // errno is saved because close() may overwrite it.
    const int error = errno;
    ::close(fd);
    return Error::os(error);
  }
  return File(fd);
}

Status File::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) return Error::last_os();
  return {};
}

Result<std::size_t> File::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // Handled as 0 bytes read, so callers see the same result as at a normal end of file.
    if (errno == EPIPE) return std::size_t{0};  // the writer closed its end: end of input
    return Error::last_os();
  }
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  for (;;) {
    // pread leaves the shared file position alone, so this does not disturb a sequential read() on
    // the same File. The result may be shorter than the buffer.
    ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return Error::last_os();
  }
}

Status File::write_all(std::span<const std::byte> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes from earlier passes stay in the file, and the caller is not told how many there
      // were.
      return Error::last_os();
    }
    // A write may take only part of the data: if 4 of 10 bytes go out, the next pass starts at
    // byte 4 with 6 left.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<FileStat> File::stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Error::last_os();
  FileStat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds are widened to 64 bits before scaling: 1 s and 500,000,000 ns give 1,500,000,000.
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return out;
}

Status File::sync() {
  if (::fsync(fd_) != 0) return Error::last_os();
  return {};
}

void File::advise_sequential() { (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

Status sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which open() would reject, so it stands for the
  // current folder.
  auto dir = folder.empty() ? std::filesystem::path(".") : folder;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::last_os();
  int rc = ::fsync(fd);
  // Read before close() can change it; it counts only when rc is not 0.
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the file's own sync already happened.
  if (rc != 0 && err != EINVAL && err != EROFS) return Error::os(err);
  return {};
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // Only codes that can mean the flag or call is unsupported lead to the fallback; EEXIST is
  // returned here.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return Error::os(err);
  // No RENAME_NOREPLACE here: link() refuses an existing target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return Error::last_os();
  ::unlink(from.c_str());
  return {};
}

Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::last_os();
  return {};
}

}  // namespace tessora::platform
