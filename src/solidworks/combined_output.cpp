/*
 * Turns a combined part into STEP, either the whole assembly as text or chosen components as a
 * bundle of shapes. Both output coroutines first await combined_part_bodies, which fills the
 * part's once-cell with a checked map of bodies by name, and then hand the writing to a blocking
 * worker. Both kinds of output go through write_combined_component, which looks bodies up by name
 * and throws if one is absent, so the check has to come first. Geometry warnings of single bodies
 * are or-ed together on the way up to the StepSource.
 */
#include "solidworks/combined_output.hpp"

#include "runtime/runtime.hpp"
#include "solidworks/assembly_export.hpp"
#include "solidworks/precise_bodies.hpp"
#include "solidworks/read_failure.hpp"
#include "solidworks/shapes_bundle.hpp"

namespace tessora::solidworks {

namespace asio = boost::asio;
using BodyMap = std::map<std::string, PreciseBody>;

Result<std::vector<PreciseBody>> combined_part_bodies_job(const std::filesystem::path& path,
                                                          const platform::FileStat& recorded) {
  // The stat is compared before any body is loaded, because the bodies of a replaced file might no
  // longer fit the components recorded in the part.
  auto file = platform::File::open_read(path);
  if (!file) return std::move(file).error();
  auto stat = file->stat();
  if (!stat) return std::move(stat).error();
  // Size and modification time, and on Linux the file's identity too: another program may have
  // replaced it since the assembly was opened.
  if (*stat != recorded) {
    return solidworks_read_failure("연결된 통합 부품이 변경되었습니다. 조립품을 다시 열어 주세요.");
  }
  return load_precise_bodies(path, "", std::nullopt);
}

// The fill lambda holds its own shared_ptr to the part, so the path, stat and body_names that it
// reads around the blocking load stay alive throughout.
asio::awaitable<Result<CombinedBodies>> combined_part_bodies(std::shared_ptr<CombinedPart> part) {
  auto fill = [part]() -> asio::awaitable<Result<CombinedBodies>> {
    auto job = [path = part->path, stat = part->stat] { return combined_part_bodies_job(path, stat); };
    auto loaded = co_await runtime::spawn_blocking(std::move(job));
    if (!loaded) co_return std::move(loaded).error();
    auto map = std::make_shared<BodyMap>();
    for (auto& body : *loaded) {
      if (!body.name) co_return solidworks_read_failure("통합 부품에 이름 없는 본체가 있습니다.");
      // The name is copied first because the next statement moves the body, and its name with it,
      // into the map.
      const std::string name = *body.name;
      if (!map->emplace(name, std::move(body)).second) {
        co_return solidworks_read_failure("통합 부품의 본체 이름이 중복됩니다.");
      }
    }
    // body_names holds each body once, so two tests prove a full match: each listed name is
    // loaded, and the counts are equal. With 3 names listed and 4 bodies loaded, all 3 are found
    // but 3 != 4, so a body that belongs to no component is refused.
    std::size_t listed = 0;
    bool all_found = true;
    for (const auto& [node, names] : part->body_names) {
      listed += names.size();
      for (const auto& name : names) all_found = all_found && map->contains(name);
    }
    if (!all_found || listed != map->size()) {
      co_return solidworks_read_failure("통합 부품의 정밀 본체와 조립품 구성이 일치하지 않습니다.");
    }
    co_return CombinedBodies(std::move(map));
  };
  co_return co_await part->bodies.get_or_fill(std::move(fill));
}

// The `at` lookups throw on a bad index or name: `node` must be a position in part.nodes, and
// `bodies` must hold each name listed for it, as combined_part_bodies has checked.
Result<ProductResult> write_combined_component(const CombinedPart& part, StepWriter& writer, std::size_t node,
                                               const BodyMap& bodies) {
  const Json& record = part.nodes.at(node);
  const std::string name = node_name(record);
  const auto list = part.body_names.find(node);
  if (list == part.body_names.end()) return ProductResult{writer.product(name), false};
  // Points into part.colors, so it is valid as long as the part is; it stays null when the node
  // has no key or its key has no colours.
  const saved_display::PartDisplayColors* colours = nullptr;
  if (const auto key = node_key(record)) {
    if (const auto found = part.colors.find(*key); found != part.colors.end()) colours = &found->second;
  }
  if (list->second.size() == 1) {
    const PreciseBody& body = bodies.at(list->second.front());
    auto product = writer.body_product(name, body, colours);
    if (!product) return std::move(product).error();
    return ProductResult{*product, body.geometry_warning};
  }
  ProductResult result{writer.product(name), false};
  for (const auto& body_name : list->second) {
    const PreciseBody& body = bodies.at(body_name);
    // Takes the text after the last slash: "A-1/B-2-solid1" gives "B-2-solid1". Without a slash,
    // rfind returns npos and npos + 1 wraps to 0, so the whole name is kept.
    const std::string product_name = body_name.substr(body_name.rfind('/') + 1);
    auto product = writer.body_product(product_name, body, colours);
    if (!product) return std::move(product).error();
    TESSORA_TRY(writer.place_component(result.product, *product, product_name, kIdentityPlacement));
    result.geometry_warning = result.geometry_warning || body.geometry_warning;
  }
  return result;
}

Result<PartStep> combined_assembly_text(const CombinedPart& part, const BodyMap& bodies) {
  StepWriter writer;
  bool warning = false;
  std::vector<ProductEntities> records;
  records.reserve(part.nodes.size());
  // records[i] is the product of node i, which is why nodes without bodies get a product too.
  // records[*parent] is read while the child is placed, so the loop relies on parents standing
  // before their children in part.nodes.
  for (std::size_t i = 0; i < part.nodes.size(); ++i) {
    auto written = write_combined_component(part, writer, i, bodies);
    if (!written) return std::move(written).error();
    if (const auto parent = parent_position(part.nodes[i], i)) {
      TESSORA_TRY(writer.place_component(records[*parent], written->product, node_name(part.nodes[i]),
                                         kIdentityPlacement));
    }
    records.push_back(written->product);
    warning = warning || written->geometry_warning;
  }
  return PartStep{std::move(writer).finish(), warning};
}

Result<StepSource> combined_selection_bundle(const CombinedPart& part, const std::vector<ShapeKey>& keys,
                                             const BodyMap& bodies) {
  ShapesData data;
  bool warning = false;
  // Keys are handled in the given order, and a repeated key gives a repeated text. A key that
  // names a body is refused, since a node is written with all its bodies.
  for (const auto& key : keys) {
    const auto node = part.node_by_key.find(key.component);
    if (node == part.node_by_key.end() || key.body) return solidworks_read_failure("선택한 구성요소가 없습니다.");
    // finish() is called on an rvalue and uses the writer up, so each key gets a writer of its
    // own.
    StepWriter writer;
    auto written = write_combined_component(part, writer, node->second, bodies);
    if (!written) return std::move(written).error();
    data.add(std::move(writer).finish());
    warning = warning || written->geometry_warning;
  }
  auto bundle = write_shapes_bundle(std::move(data), warning, true);
  if (!bundle) return std::move(bundle).error();
  return StepSource::adopt(std::move(*bundle), warning);
}

asio::awaitable<Result<StepSource>> combined_assembly_step(std::shared_ptr<CombinedPart> part) {
  auto bodies = co_await combined_part_bodies(part);
  if (!bodies) co_return std::move(bodies).error();
  // The job runs off this coroutine's thread and borrows nothing: it shares ownership of the part
  // and of the body map, so both outlive the writing.
  auto job = [part, map = std::move(*bodies)]() -> Result<StepSource> {
    auto step = combined_assembly_text(*part, *map);
    if (!step) return std::move(step).error();
    return StepSource::of_text(step->text, step->geometry_warning);
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

asio::awaitable<Result<StepSource>> combined_selection_shapes(std::shared_ptr<CombinedPart> part,
                                                              std::vector<ShapeKey> keys) {
  auto bodies = co_await combined_part_bodies(part);
  if (!bodies) co_return std::move(bodies).error();
  auto job = [part, keys = std::move(keys), map = std::move(*bodies)] {
    return combined_selection_bundle(*part, keys, *map);
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace tessora::solidworks
