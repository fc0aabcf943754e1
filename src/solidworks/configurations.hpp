// The configurations of a SolidWorks part: their ids and names, and which one the part was last
// used in, from the part's configuration XML.
#pragma once

#include <string>
#include <unordered_map>

#include "saved_display/container.hpp"

namespace tessora::solidworks {

struct PartConfigurations {
  std::string most_recent_id;  // empty when no configuration is marked as the most recent
  std::unordered_map<std::string, std::string> names;  // configuration id -> name

  bool operator==(const PartConfigurations&) const = default;
};

// Most compressed configuration XML we inflate; longer text is cut there.
inline constexpr std::uint64_t kMaxConfigurationXml = std::uint64_t{256} << 20;

// Reads "swXmlContents/Features", else its zlib form "swXmlContents/Features__ZLB". Never fails:
// a missing or unreadable stream gives empty configurations.
PartConfigurations read_configurations(const saved_display::StreamMap& streams);

}  // namespace tessora::solidworks
