#include "desktop/language.hpp"

#include "desktop/user_data.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace tessora::desktop {

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one UTF-8 sequence at the start of `s`; nothing when it is not valid UTF-8.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return std::pair<char32_t, std::size_t>{b0, 1};
  std::size_t len;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{cp, len};
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    auto d = decode(s);
    if (!d) return false;
    s.remove_prefix(d->second);
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (auto d = decode(s)) {
    if (!is_unicode_space(d->first)) break;
    s.remove_prefix(d->second);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto d = decode(s.substr(start));
    if (!d || d->second != s.size() - start || !is_unicode_space(d->first)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}


}  // namespace

UiLanguage parse_language(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  t = t.substr(0, t.find_first_of("_-"));
  std::string lower(t);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "en") return "en";
  if (lower == "zh") return "zh";
  if (lower == "vi") return "vi";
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
  while (done < stored.size()) {
    ssize_t n = ::write(fd, stored.data() + done, stored.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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
