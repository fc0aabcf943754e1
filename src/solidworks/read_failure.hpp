// How the SolidWorks import reports a failure of its own (as opposed to an unreadable file or
// a missing configuration): one prefix the user recognises, then the cause.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/path_names.hpp"
#include "base/text.hpp"

namespace tessora::solidworks {

inline constexpr std::string_view kReadFailurePrefix = "SolidWorks 읽기 실패 · ";

inline Error solidworks_read_failure(std::string_view message) {
  return Error(ErrorKind::Other, std::string(kReadFailurePrefix) + std::string(message));
}

// A failure inside one component of an assembly names that component's part file first, since
// the cause alone does not say which of the assembly's parts to look at. A cause that names the
// file already keeps its text; the kind of the cause stays.
inline Error component_failure(const std::filesystem::path& part_file, const Error& cause) {
  const std::string name = quoted_file_text(file_name_text(part_file));
  std::string_view text = cause.message();
  if (text.find(name) != std::string_view::npos) return cause;
  if (text.starts_with(kReadFailurePrefix)) text.remove_prefix(kReadFailurePrefix.size());
  return Error(cause.kind(), std::string(kReadFailurePrefix) + name + " · " + std::string(text), cause.os_code());
}

}  // namespace tessora::solidworks
