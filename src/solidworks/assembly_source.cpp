#include "solidworks/assembly_source.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <set>

#include "base/text.hpp"
#include "solidworks/combined_part.hpp"
#include "solidworks/path_names.hpp"
#include "solidworks/read_failure.hpp"
#include "solidworks/reference_index.hpp"
#include "solidworks/services.hpp"

namespace tessora::solidworks {

namespace {

Error missing_files(const std::set<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : "\n") + quoted_file_text(name);
  return Error(ErrorKind::NotFound,
               "SolidWorks 읽기 실패 · 참조 파일 " + std::to_string(names.size()) + "개가 필요합니다.\n" + list);
}

constexpr std::string_view kStepMagic = "ISO-10303-21;";
constexpr std::size_t kStepProbeBytes = 4096;

// The STEP file beside an assembly (its stem with "step", then "stp"), when its first bytes
// show that it is one. Files that cannot be opened or are not STEP are passed over.
Result<std::optional<LinkedStep>> find_linked_step(const std::filesystem::path& assembly) {
  for (std::string_view ext : {"step", "stp"}) {
    auto candidate = sibling_with_extension(assembly, ext);
    if (!candidate) continue;
    auto file = platform::File::open_read(*candidate);
    if (!file) continue;
    std::array<std::byte, kStepProbeBytes> head;
    std::size_t got = 0;
    while (got < head.size()) {
      auto n = file->read_at(got, std::span(head).subspan(got));
      if (!n) return n.error();
      if (*n == 0) break;
      got += *n;
    }
    std::string_view text(reinterpret_cast<const char*>(head.data()), got);
    if (text.find(kStepMagic) == std::string_view::npos) continue;
    auto step = StepSource::adopt(std::move(*file), false);
    if (!step) return step.error();
    return std::optional<LinkedStep>(LinkedStep{file_name_text(*candidate), std::move(*step)});
  }
  return std::optional<LinkedStep>();
}

}  // namespace

// The first source that works: the component files, the combined part, the STEP file beside
// the assembly. Only a STEP file that opens but cannot be read is an error; every other
// failure moves on to the next source.
Result<AssemblySource> load_assembly_source(const std::filesystem::path& assembly) {
  auto tree = saved_display::read_assembly_tree(assembly);
  if (!tree) return AssemblySource(Components{});
  if (auto resolved = resolve_component_sources(assembly, tree->nodes, tree->components)) {
    return AssemblySource(Components{std::move(*resolved)});
  }
  if (auto combined = sibling_with_extension(assembly, "sldprt")) {
    if (auto part = build_combined_part(assembly, *combined, std::move(*tree), true)) {
      return AssemblySource(Combined{std::move(part)});
    }
  }
  auto linked = find_linked_step(assembly);
  if (!linked) return std::move(linked).error();
  if (*linked) return AssemblySource(std::move(**linked));
  return AssemblySource(Components{});
}

Result<SharedBodies> PartSlot::get_or_load(const Load& load) {
  std::lock_guard lock(mutex_);
  if (interrupted_) return solidworks_read_failure("구성요소 읽기가 중단되었습니다.");
  if (bodies_) return bodies_;
  try {
    auto loaded = load();
    if (!loaded) return std::move(loaded).error();
    bodies_ = std::make_shared<const std::vector<PreciseBody>>(std::move(*loaded));
    return bodies_;
  } catch (...) {
    interrupted_ = true;
    throw;
  }
}

PartSlot* ResolvedComponents::slot(const PartFile& part) const {
  auto found = part_cache.find(part);
  return found == part_cache.end() ? nullptr : found->second.get();
}

std::optional<std::string> node_key(const Json& node) {
  const auto key = node.find("key");
  if (key == node.end() || !key->is_array() || key->empty() || !(*key)[0].is_string()) return std::nullopt;
  return (*key)[0].get<std::string>();
}

// Virtual components live inside the assembly file, which holds no precise bodies of them, so
// they are named apart from the missing files: no file the user could add stands in for them.
Error virtual_components(const std::set<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : "\n") + quoted_file_text(name);
  return Error(ErrorKind::Unsupported, "SolidWorks 읽기 실패 · 조립품 안에 저장된 가상 구성요소 " +
                                           std::to_string(names.size()) + "개는 읽을 수 없습니다.\n" + list);
}

Result<std::shared_ptr<ResolvedComponents>> resolve_component_sources(
    const std::filesystem::path& assembly, std::vector<Json> nodes,
    const std::vector<saved_display::AssemblyComponent>& components) {
  const std::filesystem::path folder = assembly.has_parent_path() ? assembly.parent_path() : ".";
  auto index = ReferenceIndex::build(folder);
  if (!index) return std::move(index).error();

  auto resolved = std::make_shared<ResolvedComponents>();
  resolved->nodes = std::move(nodes);
  std::set<std::string> missing;  // UTF-8 byte order is code point order
  std::set<std::string> virtuals;
  for (const auto& component : components) {
    if (component.is_virtual) {
      virtuals.insert(component.name);
      continue;
    }
    auto found = index->find(folder, component.file_path);
    if (!found) {
      if (found.error().kind() != ErrorKind::NotFound) return std::move(found).error();
      missing.insert(to_valid_utf8(split_stored_path(component.file_path).file_name));
      continue;
    }
    PartFile part{std::move(*found), component.configuration};
    if (!resolved->part_cache.contains(part)) resolved->part_cache.emplace(part, std::make_unique<PartSlot>());
    const std::string key = component.node_index < resolved->nodes.size()
                                ? node_key(resolved->nodes[component.node_index]).value_or("")
                                : std::string();
    resolved->by_key[key] = part;
    resolved->by_node[component.node_index] = ComponentSource{std::move(part), component.name};
  }
  if (!virtuals.empty()) return virtual_components(virtuals);
  if (!missing.empty()) return missing_files(missing);
  return std::shared_ptr<ResolvedComponents>(std::move(resolved));
}

}  // namespace tessora::solidworks
