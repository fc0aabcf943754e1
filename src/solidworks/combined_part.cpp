/*
 * Decides whether a part file really is the placed copy of an assembly and, if so, records which
 * bodies belong to which component. build reads the stored displays of both files at the same
 * time, groups the part's bodies by the component path in their names, and compares the joined box
 * of each group with the box that the assembly's display gives the component. One mismatch yields
 * null, and build_combined_part turns exceptions into null as well. The encoded display, kept on
 * request, is guarded by a mutex and can be taken once.
 */
#include "solidworks/combined_part.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/text.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/assembly_services.hpp"
#include "solidworks/assembly_source.hpp"
#include "solidworks/path_names.hpp"

namespace tessora::solidworks {

namespace {

using Box = std::array<double, 6>;

// The boxes of one component and of its bodies agree to 0.01 mm plus the display's float
// rounding at that magnitude.
bool boxes_agree(const Box& a, const Box& b) {
  for (std::size_t i = 0; i < 6; ++i) {
    // ldexp(x, -22) is x / 4194304, so the allowance grows with the distance from the origin: at
    // 1000 mm it is 0.01 + 0.00024 mm.
    const double allowed = 0.01 + std::ldexp(std::max(std::abs(a[i]), std::abs(b[i])), -22);
    // Written as a negated <= so that a NaN, for which the comparison is false, makes the boxes
    // disagree.
    if (!(std::abs(a[i] - b[i]) <= allowed)) return false;
  }
  return true;
}

// A box is three minima followed by the three maxima of the same axes; joining 0..5 and 3..9 on
// one axis gives 0..9.
void merge_box(Box& into, const Box& box) {
  for (std::size_t i = 0; i < 3; ++i) {
    into[i] = std::min(into[i], box[i]);
    into[i + 3] = std::max(into[i + 3], box[i + 3]);
  }
}

// The assembly's display read on a thread of its own; an exception there yields nothing.
class LinkedDisplayReader {
 public:
  explicit LinkedDisplayReader(const std::filesystem::path& assembly)
      : thread_([this, assembly] {
          // An exception leaving the thread's function would end the process, so it has to be
          // caught here.
          try {
            result_ = load_linked_display(assembly);
          } catch (...) {
            result_.reset();
          }
        }) {}
  // Needed when take() was not reached, for instance because reading the combined part threw:
  // destroying a joinable std::thread ends the process.
  ~LinkedDisplayReader() {
    if (thread_.joinable()) thread_.join();
  }
  // Call at most once, since join() throws on a thread already joined. The join also makes the
  // result written by the thread visible to the caller.
  std::optional<LinkedDisplay> take() {
    thread_.join();
    return std::move(result_);
  }

 private:
  std::optional<LinkedDisplay> result_;
  std::thread thread_;  // last: starts once the result is in place
};

std::shared_ptr<CombinedPart> build(const std::filesystem::path& assembly, const std::filesystem::path& combined,
                                    saved_display::AssemblyTree tree, bool with_display) {
  auto file = platform::File::open_read(combined);
  if (!file) return nullptr;
  // Taken before the contents are read, so that a change to the file during the build shows up as
  // a differing stat when the bodies are loaded later.
  auto stat = file->stat();
  if (!stat) return nullptr;

  LinkedDisplayReader assembly_display(assembly);
  std::optional<saved_display::DisplayBounds> body_boxes;
  if (auto part = saved_display::read_saved_display(combined, assembly_services()); part && *part) {
    body_boxes = saved_display::display_bounds(**part);
  }
  auto linked = assembly_display.take();
  if (!body_boxes || !linked) return nullptr;

  const auto& components = tree.components;
  std::map<std::string, std::size_t> by_path;  // component path -> position in `components`
  for (std::size_t i = 0; i < components.size(); ++i) {
    // Two components with the same path would leave the owner of a body undecided.
    if (!by_path.emplace(components[i].instance_path, i).second) return nullptr;
  }
  std::vector<std::optional<Box>> boxes(components.size());
  std::vector<std::vector<std::string>> names(components.size());
  // Each body must name a known component; a single stray body rejects the whole file.
  for (const auto& [body, box] : *body_boxes) {
    const auto path = body_component_path(body);
    if (!path) return nullptr;
    const auto component = by_path.find(std::string(*path));
    if (component == by_path.end()) return nullptr;
    auto& merged = boxes[component->second];
    if (merged) {
      merge_box(*merged, box);
    } else {
      merged = box;
    }
    names[component->second].push_back(body);
  }

  auto part = std::make_shared<CombinedPart>();
  if (!components.empty() && linked->bounds.empty()) return nullptr;
  // The check in the other direction: each component needs a displayed box and at least one body,
  // or boxes[i] is still empty and the file is rejected.
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto index = components[i].node_index;
    if (index >= tree.nodes.size()) return nullptr;
    const auto key = node_key(tree.nodes[index]);
    if (!key) return nullptr;
    const auto shown = linked->bounds.find(*key);
    if (shown == linked->bounds.end() || !boxes[i] || !boxes_agree(shown->second, *boxes[i])) return nullptr;
    std::sort(names[i].begin(), names[i].end());
    // A selection finds its node by key, so two components may not share one.
    if (!part->node_by_key.emplace(*key, index).second) return nullptr;
    part->body_names[index] = std::move(names[i]);
  }

  // The colours must be read before encode_bundle, because the display is moved into that call.
  part->colors = saved_display::display_face_colors(linked->display);
  if (with_display) {
    auto encoded = saved_display::encode_bundle(std::move(linked->display));
    if (!encoded) return nullptr;
    part->set_display(std::move(*encoded));
  }
  part->path = combined;
  part->nodes = std::move(tree.nodes);
  part->stat = *stat;
  return part;
}

}  // namespace

std::optional<EncodedBundle> CombinedPart::take_display() {
  std::lock_guard lock(mutex_);
  auto taken = std::move(display_);
  // Moving from an optional leaves it engaged with a moved-from value, so without the reset a
  // second caller would get that instead of nothing.
  display_.reset();
  return taken;
}

void CombinedPart::set_display(EncodedBundle display) {
  std::lock_guard lock(mutex_);
  display_ = std::move(display);
}

// For "A-1/B-2-Solid3" the last dash leaves "Solid3", the word takes 5 characters, "3" is all
// digits, and the result is "A-1/B-2". The result is a view into `body_name` and must not outlive
// its text.
std::optional<std::string_view> body_component_path(std::string_view body_name) {
  const auto dash = body_name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view suffix = body_name.substr(dash + 1);
  std::size_t word = 0;
  for (std::string_view kind : {"solid", "sheet", "surface"}) {
    // The suffix must be longer than the word, so at least one character follows it: "B-2-solid"
    // is not a body name here.
    if (suffix.size() > kind.size() && ascii_equal_ignoring_case(suffix.substr(0, kind.size()), kind)) {
      word = kind.size();
      break;
    }
  }
  if (word == 0) return std::nullopt;
  const auto digits = suffix.substr(word);
  if (!std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return std::nullopt;
  return body_name.substr(0, dash);
}

std::optional<LinkedDisplay> load_linked_display(const std::filesystem::path& path) {
  auto display = saved_display::read_saved_display(path, assembly_services());
  if (!display || !*display) return std::nullopt;
  auto bounds = saved_display::display_bounds(**display);
  if (!bounds) return std::nullopt;
  return LinkedDisplay{std::move(**display), std::move(*bounds)};
}

std::shared_ptr<CombinedPart> build_combined_part(const std::filesystem::path& assembly,
                                                  const std::filesystem::path& combined,
                                                  saved_display::AssemblyTree tree, bool with_display) {
  try {
    return build(assembly, combined, std::move(tree), with_display);
  } catch (...) {
    return nullptr;  // not the assembly's combined part after all: the caller tries its next source
  }
}

std::shared_ptr<CombinedPart> load_combined_part(const std::filesystem::path& assembly) {
  const auto combined = sibling_with_extension(assembly, "sldprt");
  if (!combined) return nullptr;
  auto tree = saved_display::read_assembly_tree(assembly);
  if (!tree) return nullptr;
  return build_combined_part(assembly, *combined, std::move(*tree), false);
}

}  // namespace tessora::solidworks
