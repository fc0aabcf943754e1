// The display bundle: a model tree with triangle meshes that the editor draws without a
// geometry kernel. Framing on the wire: u32 little-endian header length L, the JSON header
// {"nodes", "meshes"} padded with spaces to a multiple of 4, then the data block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tessora::saved_display {

using Json = nlohmann::ordered_json;

// Colour of a face that nothing else colours.
inline constexpr std::uint32_t kDefaultColor = 0xBFC7D1;

struct DisplayBundle {
  std::vector<Json> nodes;   // `BundleNode`s, root first, every parent before its children
  std::vector<Json> meshes;  // `BundleMesh`es
  // All meshes' arrays back to back: vertices (3 floats, metres), optional normals, u32
  // indices. Its length is always a multiple of 4.
  std::vector<std::uint8_t> data;
};

// Sent as `header` followed by `data`.
struct EncodedBundle {
  std::vector<std::uint8_t> header;  // the 4-byte length and the padded JSON
  std::vector<std::uint8_t> data;    // the bundle's data block, moved
};

// Frames any header object (the stored display's, or another that shares the framing) with
// a data block.
Result<EncodedBundle> encode_frame(const Json& header, std::vector<std::uint8_t> data);
Result<EncodedBundle> encode_bundle(DisplayBundle&& bundle);

// The 3-by-4 identity placement, row major, translation in millimetres.
Json identity_matrix();

// Per leaf key text: min x, y, z, then max x, y, z of its placed vertices, in millimetres.
using DisplayBounds = std::unordered_map<std::string, std::array<double, 6>>;

// None when any leaf cannot be measured (bad key, mesh, matrix or data, no vertices, a key
// text seen twice, a placed coordinate not finite).
std::optional<DisplayBounds> display_bounds(const DisplayBundle& bundle);

// One face of a leaf's mesh: the placed vertices (millimetres) its triangles use, once each, the
// centroids of its triangles, and its face id when the mesh has one.
struct DisplayFacePoints {
  std::optional<std::int64_t> face_id;
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<double, 3>> centroids;
};

// The faces of the leaves whose key text is one of `keys`; a leaf whose mesh cannot be read, and
// a key text that two leaves have, is left out.
std::unordered_map<std::string, std::vector<DisplayFacePoints>> display_face_points(
    const DisplayBundle& bundle, const std::set<std::string>& keys);

// Helpers for reading JSON values that other code wrote.
std::optional<std::uint64_t> json_non_negative(const Json& value);
// A leaf's key text: entry 1 of "key" when it is text, else entry 0 when it is text.
std::optional<std::string> leaf_key_text(const Json& node);

}  // namespace tessora::saved_display
