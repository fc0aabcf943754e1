#include "saved_display/bundle.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "saved_display/bytes.hpp"

namespace tessora::saved_display {

Result<EncodedBundle> encode_frame(const Json& header, std::vector<std::uint8_t> data) {
  std::string text;
  try {
    text = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error(ErrorKind::InvalidData, std::string("display bundle header: ") + e.what());
  }
  const std::size_t padded = (text.size() + 3) / 4 * 4;
  if (padded > std::numeric_limits<std::uint32_t>::max())
    return Error(ErrorKind::InvalidData, "display bundle header is larger than 4 GiB");
  EncodedBundle out;
  out.header.reserve(4 + padded);
  const auto length = static_cast<std::uint32_t>(padded);
  for (int shift = 0; shift < 32; shift += 8) out.header.push_back(static_cast<std::uint8_t>(length >> shift));
  out.header.insert(out.header.end(), text.begin(), text.end());
  out.header.resize(4 + padded, ' ');
  out.data = std::move(data);
  return out;
}

Result<EncodedBundle> encode_bundle(DisplayBundle&& bundle) {
  Json header = Json::object();
  header["nodes"] = Json::array();
  header["meshes"] = Json::array();
  for (auto& node : bundle.nodes) header["nodes"].push_back(std::move(node));
  for (auto& mesh : bundle.meshes) header["meshes"].push_back(std::move(mesh));
  return encode_frame(header, std::move(bundle.data));
}

Json identity_matrix() {
  return Json::array({1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0});
}

std::optional<std::uint64_t> json_non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> leaf_key_text(const Json& node) {
  const auto key = node.find("key");
  if (key == node.end() || !key->is_array()) return std::nullopt;
  if (key->size() >= 2 && (*key)[1].is_string()) return (*key)[1].get<std::string>();
  if (!key->empty() && (*key)[0].is_string()) return (*key)[0].get<std::string>();
  return std::nullopt;
}

std::optional<DisplayBounds> display_bounds(const DisplayBundle& bundle) {
  DisplayBounds bounds;
  const Bytes data(bundle.data);
  for (const auto& node : bundle.nodes) {
    const auto mesh_field = node.find("mesh");
    if (mesh_field == node.end()) continue;
    const auto mesh_index = json_non_negative(*mesh_field);
    if (!mesh_index) continue;
    auto key = leaf_key_text(node);
    if (!key || *mesh_index >= bundle.meshes.size()) return std::nullopt;
    const Json& mesh = bundle.meshes[*mesh_index];
    const auto offset_field = mesh.find("offset");
    const auto count_field = mesh.find("vertices");
    if (offset_field == mesh.end() || count_field == mesh.end()) return std::nullopt;
    const std::uint64_t offset = json_non_negative(*offset_field).value_or(UINT64_MAX);
    const std::uint64_t count = json_non_negative(*count_field).value_or(UINT64_MAX);
    if (offset == UINT64_MAX || count == UINT64_MAX) return std::nullopt;
    const auto matrix_field = node.find("matrix");
    if (matrix_field == node.end() || !matrix_field->is_array() || matrix_field->size() != 12)
      return std::nullopt;
    double m[12];
    for (std::size_t i = 0; i < 12; ++i) {
      if (!(*matrix_field)[i].is_number()) return std::nullopt;
      m[i] = (*matrix_field)[i].get<double>();
    }
    const auto size = checked_mul(count, 12);
    if (!size || !within(data, offset, *size) || count == 0) return std::nullopt;
    std::array<double, 6> box{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (std::uint64_t v = 0; v < count; ++v) {
      float xyz[3];
      std::memcpy(xyz, data.data() + offset + v * 12, 12);
      for (int row = 0; row < 3; ++row) {
        const double placed =
            (m[row * 4] * xyz[0] + m[row * 4 + 1] * xyz[1] + m[row * 4 + 2] * xyz[2]) * 1000.0 +
            m[row * 4 + 3];
        if (!std::isfinite(placed)) return std::nullopt;
        box[row] = std::min(box[row], placed);
        box[row + 3] = std::max(box[row + 3], placed);
      }
    }
    if (!bounds.emplace(std::move(*key), box).second) return std::nullopt;
  }
  return bounds;
}

}  // namespace tessora::saved_display
