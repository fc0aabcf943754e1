#include "saved_display/ole_container.hpp"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/text.hpp"

namespace tessora::saved_display {
namespace {

constexpr std::uint8_t kOleSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using InputPtr = std::unique_ptr<GsfInput, GObjectUnref>;
using InfilePtr = std::unique_ptr<GsfInfile, GObjectUnref>;

struct StreamPath {
  std::string name;                    // "Contents/DisplayLists"
  std::vector<std::string> components; // as libgsf names them, to open it again from the root
};

std::string join_name(const std::vector<std::string>& components) {
  std::string name;
  for (const auto& part : components) {
    if (!name.empty()) name.push_back('/');
    name += part;
  }
  std::replace(name.begin(), name.end(), '\\', '/');
  const auto first = name.find_first_not_of('/');
  name.erase(0, first == std::string::npos ? name.size() : first);
  return to_valid_utf8(name);
}

// Depth first through all storages. The depth bound keeps a crafted directory from
// recursing without end (libgsf already refuses directory loops).
void collect_streams(GsfInfile* storage, std::vector<std::string>& path, const StreamPredicate& keep,
                     std::vector<StreamPath>& out) {
  if (path.size() > 64) return;
  const int children = gsf_infile_num_children(storage);
  for (int i = 0; i < children; ++i) {
    const char* raw_name = gsf_infile_name_by_index(storage, i);
    InputPtr child(gsf_infile_child_by_index(storage, i));
    if (!child) continue;
    path.emplace_back(raw_name ? raw_name : "");
    if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
      collect_streams(GSF_INFILE(child.get()), path, keep, out);
    } else {
      std::string name = join_name(path);
      if (keep(name)) out.push_back({std::move(name), path});
    }
    path.pop_back();
  }
}

// Reads a stream to its end in chunks, so that its declared size never decides an allocation.
bool read_whole(GsfInput* input, std::uint64_t& budget, std::vector<std::uint8_t>& out) {
  for (;;) {
    const gsf_off_t left = gsf_input_remaining(input);
    if (left <= 0) return left == 0;
    const std::size_t n = static_cast<std::size_t>(std::min<gsf_off_t>(left, 1 << 16));
    if (n > budget) return false;
    const std::size_t at = out.size();
    out.resize(at + n);
    if (gsf_input_read(input, n, out.data() + at) == nullptr) return false;
    budget -= n;
  }
}

}  // namespace

bool is_ole_signature(Bytes first8) {
  return first8.size() >= 8 && std::memcmp(first8.data(), kOleSignature, 8) == 0;
}

std::optional<StreamMap> read_ole_streams(Bytes container, const StreamPredicate& keep,
                                          const ContainerLimits& limits) {
  static std::once_flag init;
  std::call_once(init, [] {
    gsf_init();
    // A damaged compound file is an ordinary outcome here (no stored display), not something
    // to report line by line on standard error.
    const auto quiet = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE);
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:utils"})
      g_log_set_handler(domain, quiet, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });

  InputPtr source(gsf_input_memory_new(container.data(), static_cast<gsf_off_t>(container.size()),
                                       FALSE));
  if (!source) return std::nullopt;
  GError* error = nullptr;
  InfilePtr root(gsf_infile_msole_new(source.get(), &error));
  if (error) g_error_free(error);
  if (!root) return std::nullopt;

  std::vector<StreamPath> wanted;
  std::vector<std::string> path;
  collect_streams(root.get(), path, keep, wanted);

  StreamMap streams;
  std::uint64_t budget = limits.stream_bytes_per_file;
  for (const auto& stream : wanted) {
    std::vector<const char*> names;
    for (const auto& part : stream.components) names.push_back(part.c_str());
    names.push_back(nullptr);
    InputPtr input(gsf_infile_child_by_aname(root.get(), names.data()));
    if (!input) return std::nullopt;
    std::vector<std::uint8_t> content;
    if (!read_whole(input.get(), budget, content)) return std::nullopt;
    streams.insert_or_assign(stream.name, std::move(content));
  }
  return streams;
}

}  // namespace tessora::saved_display
