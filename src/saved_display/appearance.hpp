// Face ids and colours that SolidWorks serialises next to the face blocks of a display list, in
// the manner of an MFC archive: the identity of each face in its precise body, the visual
// properties of faces, bodies and the part, and, in an assembly, each component's overrides.
// Only what the display needs is read, by fixed byte patterns and offsets around them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "saved_display/bytes.hpp"
#include "saved_display/part_display.hpp"
#include "saved_display/stored_string.hpp"

namespace tessora::saved_display {

// A face identity string: a stored string whose text starts with "mo" and holds "SurfIdRep_c,".
struct SurfIdRep {
  std::size_t position = 0;  // of its FF FE FF
  std::size_t end = 0;       // just after its text
  std::string text;
};

// The next face identity string of `scan` (which advances past every marker it looks at).
std::optional<SurfIdRep> find_surf_id_rep(StoredStringScan& scan);

// The colour (0xRRGGBB, the first of its three COLORREFs) of the visual properties object at
// `o`, in its first-of-class form (FFFF, schema, name length, "moVisualProperties_c") or as a
// later object of a known class (a tag from 8000 to FFFE); none for a back-reference or when
// the bytes do not match.
std::optional<std::uint32_t> read_visual_properties_color(Bytes bytes, std::uint64_t o);

// Fills `face_id` and `color` of each face from the records that follow its block.
void read_face_appearance(Bytes display_lists, std::span<FaceTessellation> faces);

// The colour of the whole part: the first visual properties object of the stream.
std::optional<std::uint32_t> read_part_color(Bytes display_lists);

// The visual properties of a body record: the body's stored name at `u` (ending at `e`), after
// the u32 6 at u - 16 and u32 0 at u - 4, followed by u32 0, 02 00 00 00 01 00 00 00 and the
// object; or, as SolidWorks 2016 writes it, directly by 02 00 00 00 01 00 00 00 or by
// 01 00 00 00 FF FF FF FF, and the object. None when the bytes are no body record; a record
// whose object holds no colour gives a present value without a colour.
std::optional<std::optional<std::uint32_t>> read_body_record(Bytes bytes, std::uint64_t u, std::uint64_t e);

// The colour of the bodies recorded in `bytes`, when there is at least one and all have the same.
std::optional<std::uint32_t> read_body_color(Bytes bytes);

// A component's colours as the assembly stores them.
struct AppearanceOverride {
  // One per face record, in order; a face without a colour of its own takes its body's.
  std::vector<std::optional<std::uint32_t>> face_colors;
  // One per face record; 0xFFFFFFFF when it cannot be read.
  std::vector<std::uint32_t> face_ids;
  // The number of face records before each body record.
  std::vector<std::uint64_t> body_ends;
  // (face index, archive tag) of faces whose visual properties refer to an object stored
  // earlier: coloured from the precise faces instead.
  std::vector<std::pair<std::size_t, std::int16_t>> tagged_faces;
  // The body colour when every body record of the component has the same one.
  std::optional<std::uint32_t> uniform_color;

  bool operator==(const AppearanceOverride&) const = default;
};

// Per component reference in `keys` (the part components of the assembly), its overrides in
// the assembly's display list.
std::unordered_map<std::string, AppearanceOverride> read_assembly_appearance(
    Bytes display_lists, const std::unordered_set<std::string>& keys);

}  // namespace tessora::saved_display
