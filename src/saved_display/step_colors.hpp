// Colours of the stored display condensed per part: one colour for the whole part and, where
// its faces differ, each face id's colour per body, for colouring the faces of precise bodies;
// and the face ids each leaf shows, by which a display body finds its precise body.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "saved_display/bundle.hpp"

namespace tessora::saved_display {

// Face id to colour 0xRRGGBB, of one display body.
using FaceColorMap = std::map<std::int64_t, std::uint32_t>;

struct PartDisplayColors {
  std::uint32_t color = kDefaultColor;  // 0xRRGGBB; the faces' colour when they all agree
  // One map per body whose faces carry ids, in face order. Empty when all faces have the same
  // colour.
  std::vector<FaceColorMap> bodies;
  // Every face id the leaf shows, ascending and once each, whatever the colours.
  std::vector<std::int64_t> face_ids;
  bool operator==(const PartDisplayColors&) const = default;
};

// Leaf key text (body name, else component reference, else "") to its colours.
using DisplayColors = std::unordered_map<std::string, PartDisplayColors>;

DisplayColors display_face_colors(const DisplayBundle& bundle);

// One face of a precise body: its STEP face entity number and its face id.
struct PreciseFace {
  std::uint64_t entity = 0;
  std::int64_t face_id = 0;
};

// How well a display body matches a precise body: the precise faces whose id the body has,
// and how far the body's face count is from the precise body's.
struct FaceIdScore {
  std::uint64_t shared = 0;
  std::uint64_t difference = 0;
  bool operator==(const FaceIdScore&) const = default;
};

// Appends one score per display body, in order.
void count_shared_face_ids(std::span<const FaceColorMap> bodies, std::span<const PreciseFace> faces,
                           std::vector<FaceIdScore>& scores);

// The display body whose face colours belong to the precise body: the one sharing the most face
// ids, then closest in size. Null when there is no display body; an error when none shares an
// id, or when equally good bodies disagree on a colour the precise body would take.
Result<const FaceColorMap*> link_face_colors(std::span<const FaceColorMap> bodies,
                                             std::span<const PreciseFace> faces);

// The other way round: which of several precise bodies a display body shows, given the display
// body's face ids (ascending) and each precise body's faces. The same scores decide: the most
// shared ids, then the closest face count. None when no precise body shares an id; an error when
// the best score is not one body's alone.
Result<std::optional<std::size_t>> link_precise_body(std::span<const std::int64_t> display_face_ids,
                                                     std::span<const std::span<const PreciseFace>> bodies);

}  // namespace tessora::saved_display
