// How the program reads names out of paths: the last component, its extension, and the text
// form of a name. Linux paths are bytes; a name that is not UTF-8 is shown with U+FFFD in place
// of each bad sequence, so that it can always be written as JSON.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessora::solidworks {

// The last component, ignoring trailing separators and "." components; none for an empty
// path, a root or a last component "..".
std::optional<std::string> last_component(const std::filesystem::path& path);

// The text after the last "." of the last component; none when there is no ".", when the only
// "." starts the component (".step"), or when there is no last component.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// Whether the extension equals `lower` in any mix of ASCII upper and lower case.
bool has_extension(const std::filesystem::path& path, std::string_view lower);

// `bytes` as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The last component as text (lossy), or "" when there is none.
std::string file_name_text(const std::filesystem::path& path);

// The whole path as text (lossy).
std::string path_text(const std::filesystem::path& path);

// The regular file (links followed) beside `path` with the same stem and the extension `lower`,
// written in lower case or, failing that, in upper case, as SolidWorks names its exports
// ("Part.STEP"). None when neither exists or the file system cannot tell.
std::optional<std::filesystem::path> sibling_with_extension(const std::filesystem::path& path,
                                                            std::string_view lower);

}  // namespace tessora::solidworks
