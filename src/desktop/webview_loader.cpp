#include "desktop/webview_loader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace tessora::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kEndRecordSize = 22;  // the end-of-central-directory record, no comment
constexpr std::uint64_t kMaxLibrarySize = 512ull << 20;

Error archive_damaged(const std::string& detail) {
  return Error(ErrorKind::InvalidData, "The program's archive is damaged: " + detail);
}

Result<fs::path> own_program_path() {
  std::array<char, PATH_MAX> buffer{};
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) return Error::last_os();
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  Status close() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Error::last_os();
    return {};
  }

 private:
  int fd_;
};

// Whether the file ends in an archive's end record. A multi-disk archive is refused here,
// since the ZIP reader would take it for no archive at all.
Result<bool> ends_in_archive(const fs::path& program) {
  Fd file(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Error::last_os();
  const off_t size = ::lseek(file.get(), 0, SEEK_END);
  if (size < 0) return Error::last_os();
  if (size < static_cast<off_t>(kEndRecordSize)) return false;
  std::array<unsigned char, kEndRecordSize> end{};
  std::size_t got = 0;
  while (got < end.size()) {
    ssize_t n = ::pread(file.get(), end.data() + got, end.size() - got, size - off_t(end.size()) + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::last_os();
    if (n == 0) return false;
    got += static_cast<std::size_t>(n);
  }
  auto u16 = [&](std::size_t at) { return unsigned(end[at]) | unsigned(end[at + 1]) << 8; };
  if (end[0] != 'P' || end[1] != 'K' || end[2] != 5 || end[3] != 6) return false;
  if (u16(4) != 0 || u16(6) != 0 || u16(8) != u16(10)) {
    return Error(ErrorKind::Unsupported, "The program's archive spans several disks, which is not supported");
  }
  return true;
}

// Removes a folder with what it holds when it goes out of scope.
class TempFolder {
 public:
  static Result<TempFolder> create(const fs::path& root) {
    std::string pattern = (root / "Tessora-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return Error::last_os();  // mode 0700: nobody else can plant a file
    return TempFolder(fs::path(pattern));
  }
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

class ZipReader {
 public:
  explicit ZipReader(unzFile zip) : zip_(zip) {}
  ZipReader(const ZipReader&) = delete;
  ~ZipReader() { unzClose(zip_); }
  unzFile get() const { return zip_; }

 private:
  unzFile zip_;
};

// Copies the current entry into `target` (created new), checking its size and CRC at the end.
// (The reader checks the CRC only when the data ends at the declared size, so a damaged stream
// that ends early would pass it.)
Status extract_current(unzFile zip, const unz_file_info64& info, const fs::path& target) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return archive_damaged("the entry cannot be opened");
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (out.get() < 0) {
    Error e = Error::last_os();
    unzCloseCurrentFile(zip);
    return e;
  }
  std::array<char, 1 << 16> buffer{};
  std::uint64_t total = 0;
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    errno = 0;
    int n = unzReadCurrentFile(zip, buffer.data(), buffer.size());
    if (n < 0) {
      Error e = n == UNZ_ERRNO && errno != 0 ? Error::last_os() : archive_damaged("the entry's data cannot be read");
      unzCloseCurrentFile(zip);
      return e;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    if (total > kMaxLibrarySize || total > info.uncompressed_size) {
      unzCloseCurrentFile(zip);
      return archive_damaged("the entry is larger than it says");
    }
    for (int done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        Error e = Error::last_os();
        unzCloseCurrentFile(zip);
        return e;
      }
      done += static_cast<int>(w);
    }
  }
  if (unzCloseCurrentFile(zip) != UNZ_OK || total != info.uncompressed_size || crc != info.crc) {
    return archive_damaged("the entry's checksum does not match");
  }
  return out.close();
}

// The appended archive's library, extracted into a new `folder`; an empty path when the file
// holds no archive the reader can open.
Result<fs::path> extract_library(const fs::path& program, const fs::path& temp_root, std::optional<TempFolder>& folder) {
  ZipReader zip(unzOpen64(program.c_str()));
  if (!zip.get()) return fs::path();  // not a readable archive: the caller looks beside
  switch (unzLocateFile(zip.get(), kLayerFileName, /*case sensitive*/ 1)) {
    case UNZ_OK:
      break;
    case UNZ_END_OF_LIST_OF_FILE:
      return Error(ErrorKind::NotFound, std::string("The program's archive has no entry ") + kLayerFileName);
    default:
      return archive_damaged("its directory cannot be read");
  }
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return archive_damaged("the entry's header cannot be read");
  }
  if (info.flag & 1) {  // the reader would hand out the encrypted bytes as they are
    return Error(ErrorKind::InvalidInput,
                 std::string("The entry ") + kLayerFileName + " of the program's archive is encrypted");
  }
  if (info.uncompressed_size > kMaxLibrarySize) return archive_damaged("the entry is larger than any library");
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    return Error(ErrorKind::Unsupported, "The program's archive uses a compression method that is not supported");
  }
  auto made = TempFolder::create(temp_root);
  if (!made) return std::move(made).error();
  folder.emplace(std::move(*made));
  fs::path target = folder->path() / kLayerFileName;
  auto extracted = extract_current(zip.get(), info, target);
  if (!extracted) return std::move(extracted).error();
  return target;
}

}  // namespace

Result<WebViewLoader> WebViewLoader::load() {
  auto program = own_program_path();
  if (!program) return std::move(program).error();
  std::error_code ec;
  fs::path temp_root = fs::temp_directory_path(ec);
  if (ec) temp_root = "/tmp";
  return load_from(*program, temp_root);
}

Result<WebViewLoader> WebViewLoader::load_from(const fs::path& program_file, const fs::path& temp_root) {
  const fs::path program = fs::absolute(program_file);
  auto archive = ends_in_archive(program);
  if (!archive) return std::move(archive).error();

  std::optional<TempFolder> folder;  // removed when this function returns, loaded or not
  fs::path library;
  if (*archive) {
    auto extracted = extract_library(program, temp_root, folder);
    if (!extracted) return std::move(extracted).error();
    library = std::move(*extracted);
  }
  if (library.empty()) library = program.parent_path() / kLayerFileName;

  // Never unmapped: GTK and WebKit leave threads and handlers behind that still run its code.
  void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) return Error(ErrorKind::Other, ::dlerror());
  void* entry = ::dlsym(module, kLayerEntryName);
  if (!entry) {
    const char* why = ::dlerror();
    Error e(ErrorKind::Other, why ? why : std::string(kLayerFileName) + " has no entry point " + kLayerEntryName);
    ::dlclose(module);
    return e;
  }
  return WebViewLoader(module, reinterpret_cast<LayerEntry>(entry));
}

WebViewLoader::WebViewLoader(WebViewLoader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {}

WebViewLoader& WebViewLoader::operator=(WebViewLoader&& other) noexcept {
  if (this != &other) {
    if (module_) ::dlclose(module_);
    module_ = std::exchange(other.module_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

WebViewLoader::~WebViewLoader() {
  if (module_) ::dlclose(module_);
}

}  // namespace tessora::desktop
