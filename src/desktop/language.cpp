/*
 * Keeps one short language code in a per-user text file. Reading and writing both pass the text
 * through parse_language, so an unknown code is neither stored nor handed out from the file. A
 * failed read gives the caller's fallback, while a failed write is returned as an error.
 */
#include "desktop/language.hpp"

#include "desktop/user_data.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "base/text.hpp"

namespace tessora::desktop {

UiLanguage parse_language(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  // Without a separator find_first_of gives npos and the whole text stays; "zh_TW" becomes "zh".
  t = t.substr(0, t.find_first_of("_-"));
  for (UiLanguage code : {"en", "zh", "vi"}) {
    if (ascii_equal_ignoring_case(t, code)) return code;
  }
  return "ko";
}

std::optional<std::filesystem::path> language_dir(std::string_view app_name) {
  auto base = user_data_base();
  if (!base) return std::nullopt;
  return *base / "Qenvari" / std::string(app_name);
}

UiLanguage read_language(std::string_view app_name, UiLanguage fallback) {
  auto dir = language_dir(app_name);
  if (!dir) return fallback;
  int fd = ::open((*dir / "language.txt").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fallback;
  std::string content;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Tested before the end-of-file check, so a file over 1 MiB gives `fallback` instead of being
    // parsed.
    if (n < 0 || content.size() > (1u << 20)) {
      ::close(fd);
      return fallback;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(content)) return fallback;
  return parse_language(content);
}

Status write_language(std::string_view app_name, std::string_view code) {
  auto dir = language_dir(app_name);
  if (!dir) return Error(ErrorKind::NotFound, kNoUserDataBase);
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return Error::os(ec.value());
  UiLanguage stored = parse_language(code);
  int fd = ::open((*dir / "language.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::last_os();
  std::size_t done = 0;
  // A write may take only part of the text, so `done` marks where the next one resumes.
  while (done < stored.size()) {
    ssize_t n = ::write(fd, stored.data() + done, stored.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which could overwrite errno.
      Error e = Error::last_os();
      ::close(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Error::last_os();
  return {};
}

}  // namespace tessora::desktop
