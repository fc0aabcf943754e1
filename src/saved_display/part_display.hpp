// The stored display of a SolidWorks file: the triangle strips SolidWorks keeps per precise
// face in "Contents/DisplayLists", grouped into bodies, as a display bundle. All or nothing:
// anything unusable gives no display, never an error, except a file that cannot be opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "saved_display/assembly.hpp"
#include "saved_display/bundle.hpp"
#include "saved_display/bytes.hpp"
#include "saved_display/container.hpp"
#include "saved_display/stored_string.hpp"

namespace tessora::saved_display {

// One face block: the stored tessellation of one precise face. Offsets are into the stream.
struct FaceTessellation {
  bool has_normals = false;
  std::uint64_t normals_offset = 0;
  std::vector<std::uint32_t> strip_counts;  // vertices per triangle strip
  std::optional<std::uint32_t> color;       // 0xRRGGBB of the face itself
  std::optional<std::int32_t> face_id;      // the face's id in the precise body
  std::uint64_t block_start = 0;
  std::uint64_t block_end = 0;
  std::uint64_t vertices_offset = 0;
  std::uint32_t vertex_count = 0;
};

// Every face block in stream order; none when a recognised block is malformed.
std::optional<std::vector<FaceTessellation>> parse_face_tessellations(Bytes stream);

// Appends one mesh of the faces' triangles to the bundle; none when they hold no triangle or
// more vertices than 32-bit indices reach.
std::optional<std::size_t> push_mesh(DisplayBundle& bundle, Bytes stream,
                                     std::span<const FaceTessellation> faces);

// The root node's name: the file name without its last extension.
std::string file_stem_name(const std::filesystem::path& path);

// The root node of a file's display: id 1, no parent, named after the file.
Json root_node(const std::filesystem::path& path);

// The stored display of the file at `path`. Its error is only the failure to open the file. An
// assembly reads what it lacks from its part files through `services`.
Result<std::optional<DisplayBundle>> read_saved_display(const std::filesystem::path& path,
                                                        const AssemblyServices& services);

// The same from streams already read with `is_saved_display_stream`; `path` gives the root's
// name and, by its extension, whether the file is a part.
std::optional<DisplayBundle> saved_display_from_streams(const StreamMap& streams,
                                                        const std::filesystem::path& path,
                                                        const AssemblyServices& services);

}  // namespace tessora::saved_display
