// The component tree of an assembly, as SolidWorks stores it in the XML stream
// "swXmlContents/COMPINSTANCETREE": one display node per component instance, placed and with
// its visibility, and one record per part component telling where its part file is and in
// which configuration it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "saved_display/bundle.hpp"
#include "saved_display/container.hpp"

namespace tessora::saved_display {

// One part component of the tree.
struct AssemblyComponent {
  // The component reference: "{instance}@{assembly stem}", prefixed by the enclosing
  // component's reference and "/" when nested. Entry 0 of its node's "key".
  std::string key;
  std::string instance_path;  // instance names ("{swName}-{swReferenceNumber}") from the top, joined by "/"
  std::string file_path;      // the part file as the assembly stores it (a path on another machine)
  std::string configuration;  // the configuration the component uses; may be empty
  std::string name;           // swName
  std::uint64_t node_index = 0;  // position of its node in the node list
  bool is_virtual = false;       // stored inside the assembly: no part file to look up

  bool operator==(const AssemblyComponent&) const = default;
};

struct AssemblyTree {
  std::vector<Json> nodes;  // root first, then one node per component in walk order
  std::vector<AssemblyComponent> components;
};

// The error of every tree that cannot be read.
inline constexpr char kUnreadableAssemblyTree[] = "조립품의 저장된 구성과 배치를 확인할 수 없습니다.";

// Appends one node per component to `bundle` (whose root must be node 1) and returns the part
// components. None when the tree cannot be read; nodes appended before that stay.
std::optional<std::vector<AssemblyComponent>> read_component_tree(const StreamMap& streams,
                                                                  DisplayBundle& bundle);

// The tree of the assembly file at `path`. Fails with the system's error when the file cannot be
// opened, and with `kUnreadableAssemblyTree` (kind Other) when its tree cannot be read.
Result<AssemblyTree> read_assembly_tree(const std::filesystem::path& path);

}  // namespace tessora::saved_display
