// The components of an assembly mapped to their part files, with the cache of the precise bodies
// that exports load from those files.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "saved_display/bundle.hpp"
#include "saved_display/component_tree.hpp"
#include "solidworks/precise_body.hpp"

namespace tessora::solidworks {

using saved_display::Json;
using SharedBodies = std::shared_ptr<const std::vector<PreciseBody>>;

// A part file in one configuration (empty: the one it was last saved in).
struct PartFile {
  std::filesystem::path file;
  std::string configuration;
  auto operator<=>(const PartFile&) const = default;  // paths compare component by component
  bool operator==(const PartFile&) const = default;
};

// A component found as a file, with its instance's name.
struct ComponentSource {
  PartFile part;
  std::string name;  // the component's swName
};

// The bodies of one part file in one configuration, loaded at most once. The lock is held while
// they load, so concurrent exports wait for the first load instead of repeating it.
class PartSlot {
 public:
  using Load = std::function<Result<std::vector<PreciseBody>>()>;

  // The loaded bodies, or the outcome of `load` when none are loaded yet. A failed load leaves
  // the slot empty for the next caller; a load that throws marks the slot interrupted (every
  // later call fails) and the exception goes on.
  Result<SharedBodies> get_or_load(const Load& load);

 private:
  std::mutex mutex_;
  SharedBodies bodies_;
  bool interrupted_ = false;
};

struct ResolvedComponents {
  std::vector<Json> nodes;                         // the tree's node records, root first
  std::map<std::uint64_t, ComponentSource> by_node;  // node index -> its component's file
  std::map<std::string, PartFile> by_key;          // component key -> file; later ones win
  std::map<PartFile, std::unique_ptr<PartSlot>> part_cache;  // one empty slot per distinct file

  // The slot of a part file; null when no component uses it.
  PartSlot* slot(const PartFile& part) const;
};

// The component key of a tree node: the text at position 0 of its "key" array, if any.
std::optional<std::string> node_key(const Json& node);

// The failure for components stored inside the assembly (virtual components), by name: they
// are not read, and no part file stands in for them.
Error virtual_components(const std::set<std::string>& names);

// Finds every component's part file below the assembly's folder. Fails with the ambiguity of
// the reference index, (kind Unsupported) with the names of virtual components, or (kind
// NotFound) with the count and the names of the missing files.
Result<std::shared_ptr<ResolvedComponents>> resolve_component_sources(
    const std::filesystem::path& assembly, std::vector<Json> nodes,
    const std::vector<saved_display::AssemblyComponent>& components);

}  // namespace tessora::solidworks
