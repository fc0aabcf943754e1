/*
 * Walks the component tree once, parents before children, and writes a product per node into a
 * single StepWriter. A node with a resolved source reuses the product already written for the same
 * part file, configuration and colours, or has its bodies loaded through the part's cache slot and
 * written. Other nodes get an empty product. Each node's product is recorded at the node's own
 * position, which is how a child finds the parent it is placed under. The first failure ends the
 * export and no text is returned.
 */
#include "solidworks/assembly_export.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "saved_display/component_tree.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/precise_bodies.hpp"
#include "solidworks/read_failure.hpp"

namespace tessora::solidworks {

namespace sd = saved_display;

namespace {

constexpr char kUnnamedNode[] = "부품";

// The products written in one export, per part file, configuration and colours: instances that
// agree in all three share one product.
class ComponentProducts {
 public:
  // A linear search whose result points into entries_, so the next add may invalidate it; the
  // caller copies the product at once.
  const ProductEntities* find(const PartFile& part, const sd::PartDisplayColors* colours) const {
    for (const auto& entry : entries_) {
      if (entry.part == part && same_colours(entry.colours, colours)) return &entry.product;
    }
    return nullptr;
  }
  void add(PartFile part, const sd::PartDisplayColors* colours, ProductEntities product) {
    // The colours are copied, so an entry does not depend on the lifetime of the map that the
    // pointer came from.
    entries_.push_back({std::move(part), colours ? std::optional(*colours) : std::nullopt, product});
  }

 private:
  struct Entry {
    PartFile part;
    std::optional<sd::PartDisplayColors> colours;
    ProductEntities product;
  };
  static bool same_colours(const std::optional<sd::PartDisplayColors>& a, const sd::PartDisplayColors* b) {
    // Absent colours match only absent colours: an uncoloured instance never shares a product with
    // a coloured one.
    return a ? b && *a == *b : !b;
  }
  std::vector<Entry> entries_;
};

// The colours the stored display gives a component, by its key.
const sd::PartDisplayColors* component_colours(const Json& node, const sd::DisplayColors& colours) {
  if (colours.empty()) return nullptr;
  // A node without a text key cannot be looked up, so its component is written uncoloured, as is
  // one whose key the map lacks.
  const auto key = node_key(node);
  if (!key) return nullptr;
  const auto found = colours.find(*key);
  return found == colours.end() ? nullptr : &found->second;
}

}  // namespace

std::string node_name(const Json& node) {
  const auto name = node.find("name");
  return name != node.end() && name->is_string() ? name->get<std::string>() : std::string(kUnnamedNode);
}

Result<ProductResult> write_component_source(StepWriter& writer, const ResolvedComponents& resolved,
                                             const PartFile& part, const sd::PartDisplayColors* colours,
                                             const ConversionSettings& settings) {
  // The slot must have been made when the components were resolved; a part outside that set is an
  // error, not a reason to load it here.
  PartSlot* slot = resolved.slot(part);
  if (!slot) return solidworks_read_failure("구성요소 원본을 찾지 못했습니다.");
  // The loader runs only while the slot holds no bodies, so a part written again in other colours,
  // or by another export of the same set, does not read its file twice.
  auto bodies = slot->get_or_load(
      [&] { return load_precise_bodies(part.file, part.configuration, std::nullopt, settings); });
  if (!bodies) return component_failure(part.file, bodies.error());
  // With no map, every body takes the component's colours, or none.
  static const sd::DisplayColors kNoMap;
  return write_part_product(writer, sd::file_stem_name(part.file), **bodies, kNoMap, colours);
}

Result<PlacementMatrix> node_matrix(const Json& node) {
  const auto matrix = node.find("matrix");
  if (matrix == node.end()) return Error(ErrorKind::InvalidData, "component placement: missing field `matrix`");
  if (!matrix->is_array() || matrix->size() != 12) {
    return Error(ErrorKind::InvalidData,
                 "component placement: expected an array of 12 numbers, got " +
                     matrix->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  PlacementMatrix m{};
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (!(*matrix)[i].is_number()) {
      return Error(ErrorKind::InvalidData,
                   "component placement: expected a number at " + std::to_string(i) + ", got " +
                       (*matrix)[i].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    m[i] = (*matrix)[i].get<double>();
  }
  return m;
}

std::optional<std::size_t> parent_position(const Json& node, std::size_t position) {
  const auto parent = node.find("parentId");
  if (parent == node.end() || !parent->is_number()) return std::nullopt;
  const double id = parent->get<double>();
  // Ids are 1-based positions, and a parent comes before its children: anything else names
  // no node this walk has written.
  if (!(id >= 1) || id != std::floor(id) || id > static_cast<double>(position)) return std::nullopt;
  return static_cast<std::size_t>(id) - 1;
}

Result<PartStep> assembly_document_step(const std::filesystem::path& assembly,
                                        std::shared_ptr<const ResolvedComponents> resolved,
                                        const sd::DisplayColors& colours, const ConversionSettings& settings) {
  // A caller that passes a resolved set shares its part slots, and so the bodies already loaded;
  // otherwise a set is built that lasts for this call.
  if (!resolved) {
    auto tree = sd::read_assembly_tree(assembly);
    if (!tree) return std::move(tree).error();
    auto found = resolve_component_sources(assembly, std::move(tree->nodes), tree->components);
    if (!found) return std::move(found).error();
    resolved = std::move(*found);
  }
  StepWriter writer;
  bool warning = false;
  ComponentProducts products;
  std::vector<ProductEntities> records;  // per node, in node order
  records.reserve(resolved->nodes.size());
  for (std::size_t k = 0; k < resolved->nodes.size(); ++k) {
    const Json& node = resolved->nodes[k];
    const std::string name = node_name(node);
    ProductEntities record;
    PlacementMatrix matrix = kIdentityPlacement;
    std::string occurrence = name;
    // Nodes without a source keep the identity placement and their own name; their matrix is not
    // read.
    if (const auto source = resolved->by_node.find(k); source != resolved->by_node.end()) {
      const auto* part_colours = component_colours(node, colours);
      if (const auto* written = products.find(source->second.part, part_colours)) {
        record = *written;
      } else {
        auto product = write_component_source(writer, *resolved, source->second.part, part_colours, settings);
        if (!product) return std::move(product).error();
        record = product->product;
        // One approximated part is enough to flag the whole assembly. Reused products need no
        // check, as their flag was merged when they were first written.
        warning = warning || product->geometry_warning;
        products.add(source->second.part, part_colours, record);
      }
      auto placed = node_matrix(node);
      if (!placed) return std::move(placed).error();
      matrix = *placed;
      occurrence = source->second.name;
    } else {
      record = writer.product(name);
    }
    // The parent's position is below k, so its record exists already. A node without a parent is
    // written but placed under nothing.
    if (const auto parent = parent_position(node, k)) {
      TESSORA_TRY(writer.place_component(records[*parent], record, occurrence, matrix));
    }
    // Pushed for every node, placed or not; skipping one would shift the positions that later
    // parents are looked up by.
    records.push_back(record);
  }
  return PartStep{std::move(writer).finish(), warning};
}

}  // namespace tessora::solidworks
