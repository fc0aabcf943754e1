// What the STEP writer tests read of a writer's text.
#pragma once

#include <cstddef>
#include <string>

namespace tessora::solidworks {

inline constexpr std::size_t kFixedLines = 7 + 13;  // header lines and entities #1 to #13

// The lines of `text` after the first `skip` ones.
inline std::string lines_after(const std::string& text, std::size_t skip) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < skip; ++i) at = text.find('\n', at) + 1;
  return text.substr(at);
}

}  // namespace tessora::solidworks
