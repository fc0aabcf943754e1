// Thin owners of operating-system files: open, positional and sequential reads, writes,
// metadata, durable flushes and the no-replace rename. Paths are byte strings, as on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.hpp"

namespace tessora::platform {

// Identity and state of an open file, as fstat reports it.
struct FileStat {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last write, nanoseconds since the epoch
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStat&) const = default;
};

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Opens a regular file for reading. Anything else (a folder, a FIFO, a device) is refused
  // with "<path> is not a regular file" before it could block the caller or stream without
  // end: the open does not wait for a FIFO's writer.
  static Result<File> open_read(const std::filesystem::path& path);
  // Opens any readable file, pipes and devices included: for a command whose input may be a
  // stream. The open waits for a FIFO's writer.
  static Result<File> open_read_stream(const std::filesystem::path& path);
  // Creates a new file for reading and writing; fails if anything exists at the path.
  static Result<File> create_new(const std::filesystem::path& path);
  // A file without a name in $TMPDIR (else /tmp), for reading and writing; the system removes
  // it when its last handle closes.
  static Result<File> create_anonymous_temp();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  // Reads up to buffer.size() bytes; 0 means end of file. Retries on EINTR.
  Result<std::size_t> read(std::span<std::byte> buffer);
  // Reads up to buffer.size() bytes at an absolute offset without moving the file position.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) const;
  Status write_all(std::span<const std::byte> data);
  // Moves the file position to the start.
  Status rewind();
  Result<FileStat> stat() const;
  // fsync of the file's data and metadata.
  Status sync();
  // Hints, never failures: the file will be read from start to end (more read-ahead); and the
  // bytes just written from `offset` on may go to disk now, without waiting, so that a later
  // sync() finds most of them written already. sync() still reports any write error.
  void advise_sequential();
  void start_writeback(std::uint64_t offset, std::uint64_t length);

 private:
  int fd_ = -1;
};

// fsync of a folder, so that a rename or a new name inside it survives a crash.
Status sync_folder(const std::filesystem::path& folder);

// Moves `from` to `to` and fails (EEXIST) when `to` exists; never replaces. Where the file
// system refuses RENAME_NOREPLACE it links the new name and unlinks the old, which is atomic
// in the same way.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces `to` with `from` atomically.
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tessora::platform
