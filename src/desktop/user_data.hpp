// Where the program keeps what it stores per user.
#pragma once

#include <filesystem>
#include <optional>

namespace tessora::desktop {

// $LOCALAPPDATA, else $XDG_DATA_HOME (when absolute), else ~/.local/share; none when even the
// home folder is unknown.
std::optional<std::filesystem::path> user_data_base();

// What is said when there is no base.
inline constexpr const char* kNoUserDataBase = "LOCALAPPDATA is unavailable";

}  // namespace tessora::desktop
