/*
 * Finds the per-user data folder from the environment, with the password database as the last
 * source for the home folder. An unset or empty variable passes the search on to the next source.
 * The path is only built here, not created.
 */
#include "desktop/user_data.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tessora::desktop {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // a relative value would follow the current folder
  return path;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null. `pw_dir` points
  // into `buf`, so the path copies it before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_data_base() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return std::filesystem::path(local);
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace tessora::desktop
