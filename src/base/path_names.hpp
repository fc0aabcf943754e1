// How the program reads names out of paths: the last component, its extension, and the text
// form of a name. Linux paths are bytes; a name that is not UTF-8 is shown with U+FFFD in place
// of each bad sequence (base/text.hpp), so that it can always be written as JSON.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessora {

// The last component, ignoring trailing separators and "." components; none for an empty
// path, a root or a last component "..".
std::optional<std::string> last_component(const std::filesystem::path& path);

// The text after the last "." of the last component; none when there is no ".", when the only
// "." starts the component (".step"), or when there is no last component.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// Whether the extension equals `lower` in any mix of ASCII upper and lower case.
bool has_extension(const std::filesystem::path& path, std::string_view lower);

// The last component as text (lossy), or "" when there is none.
std::string file_name_text(const std::filesystem::path& path);

// The whole path as text (lossy).
std::string path_text(const std::filesystem::path& path);

}  // namespace tessora
