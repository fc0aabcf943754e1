// The user's interface language, kept per user and application in "language.txt".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace tessora::desktop {

// "ko" (the default), "en", "zh" or "vi": always one of these static texts.
using UiLanguage = std::string_view;

// Trims white space, keeps what precedes the first "_" or "-", lower-cases it; "en", "zh"
// and "vi" are kept, anything else is "ko".
UiLanguage parse_language(std::string_view text);

// The folder of the stored language: the per-user data base (user_data_base()), then
// "Qenvari" and the application name; none without a base. (Never a folder relative to the
// current directory, which would scatter files wherever the program was started.)
std::optional<std::filesystem::path> language_dir(std::string_view app_name);

// The stored language, or `fallback` when there is no readable UTF-8 file.
UiLanguage read_language(std::string_view app_name, UiLanguage fallback);

// Stores parse_language(code), creating the folder; file-system errors are returned as they are.
Status write_language(std::string_view app_name, std::string_view code);

}  // namespace tessora::desktop
