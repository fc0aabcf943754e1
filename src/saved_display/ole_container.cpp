#include "saved_display/ole_container.hpp"

#include <dlfcn.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/text.hpp"

namespace tessora::saved_display {
namespace {

constexpr std::uint8_t kOleSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// libgsf and the GLib under it are loaded the first time a compound file is read, not when the
// program starts: loading them costs every run, the version and a compaction included, tens of
// milliseconds, and most runs never meet a compound file.
struct Gsf {
  decltype(&::gsf_init) init;
  decltype(&::g_log_set_handler) log_set_handler;
  decltype(&::gsf_input_memory_new) input_memory_new;
  decltype(&::gsf_infile_msole_new) infile_msole_new;
  decltype(&::g_error_free) error_free;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_type_check_instance_is_a) instance_is_a;
  decltype(&::gsf_infile_get_type) infile_type;
  decltype(&::gsf_infile_num_children) num_children;
  decltype(&::gsf_infile_name_by_index) name_by_index;
  decltype(&::gsf_infile_child_by_index) child_by_index;
  decltype(&::gsf_infile_child_by_aname) child_by_aname;
  decltype(&::gsf_input_remaining) remaining;
  decltype(&::gsf_input_read) read;
};

template <class F>
bool bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// Null when the library cannot be loaded; the reason is written to standard error once.
const Gsf* gsf() {
  static const Gsf* loaded = [] () -> const Gsf* {
    // Never unloaded: GLib keeps its type system and handlers for the life of the process.
    void* library = ::dlopen(TESSORA_GSF_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    static Gsf g{};
    const bool bound =
        library && bind(library, "gsf_init", g.init) && bind(library, "g_log_set_handler", g.log_set_handler) &&
        bind(library, "gsf_input_memory_new", g.input_memory_new) &&
        bind(library, "gsf_infile_msole_new", g.infile_msole_new) && bind(library, "g_error_free", g.error_free) &&
        bind(library, "g_object_unref", g.object_unref) &&
        bind(library, "g_type_check_instance_is_a", g.instance_is_a) &&
        bind(library, "gsf_infile_get_type", g.infile_type) &&
        bind(library, "gsf_infile_num_children", g.num_children) &&
        bind(library, "gsf_infile_name_by_index", g.name_by_index) &&
        bind(library, "gsf_infile_child_by_index", g.child_by_index) &&
        bind(library, "gsf_infile_child_by_aname", g.child_by_aname) &&
        bind(library, "gsf_input_remaining", g.remaining) && bind(library, "gsf_input_read", g.read);
    if (!bound) {
      const char* why = ::dlerror();
      std::fprintf(stderr, "Compound files cannot be read: %s\n", why ? why : TESSORA_GSF_SONAME);
      return nullptr;
    }
    g.init();
    // A damaged compound file is an ordinary outcome here (no stored display), not something
    // to report line by line on standard error.
    const auto quiet = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE);
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:utils"})
      g.log_set_handler(domain, quiet, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    return &g;
  }();
  return loaded;
}

struct GObjectUnref {
  void operator()(void* object) const { gsf()->object_unref(object); }
};
using InputPtr = std::unique_ptr<GsfInput, GObjectUnref>;
using InfilePtr = std::unique_ptr<GsfInfile, GObjectUnref>;

// A storage, not a stream, among a storage's children.
GsfInfile* as_storage(GsfInput* child) {
  const Gsf& g = *gsf();
  auto* instance = reinterpret_cast<GTypeInstance*>(child);
  if (!g.instance_is_a(instance, g.infile_type())) return nullptr;
  auto* storage = reinterpret_cast<GsfInfile*>(child);
  return g.num_children(storage) >= 0 ? storage : nullptr;
}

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
  const Gsf& g = *gsf();
  const int children = g.num_children(storage);
  for (int i = 0; i < children; ++i) {
    const char* raw_name = g.name_by_index(storage, i);
    InputPtr child(g.child_by_index(storage, i));
    if (!child) continue;
    path.emplace_back(raw_name ? raw_name : "");
    if (GsfInfile* inner = as_storage(child.get())) {
      collect_streams(inner, path, keep, out);
    } else {
      std::string name = join_name(path);
      if (keep(name)) out.push_back({std::move(name), path});
    }
    path.pop_back();
  }
}

// Reads a stream to its end in chunks, so that its declared size never decides an allocation.
bool read_whole(GsfInput* input, std::uint64_t& budget, std::vector<std::uint8_t>& out) {
  const Gsf& g = *gsf();
  for (;;) {
    const gsf_off_t left = g.remaining(input);
    if (left <= 0) return left == 0;
    const std::size_t n = static_cast<std::size_t>(std::min<gsf_off_t>(left, 1 << 16));
    if (n > budget) return false;
    const std::size_t at = out.size();
    out.resize(at + n);
    if (g.read(input, n, out.data() + at) == nullptr) return false;
    budget -= n;
  }
}

}  // namespace

bool is_ole_signature(Bytes first8) {
  return first8.size() >= 8 && std::memcmp(first8.data(), kOleSignature, 8) == 0;
}

std::optional<StreamMap> read_ole_streams(Bytes container, const StreamPredicate& keep,
                                          const ContainerLimits& limits) {
  const Gsf* g = gsf();
  if (!g) return std::nullopt;
  InputPtr source(g->input_memory_new(container.data(), static_cast<gsf_off_t>(container.size()), FALSE));
  if (!source) return std::nullopt;
  GError* error = nullptr;
  InfilePtr root(g->infile_msole_new(source.get(), &error));
  if (error) g->error_free(error);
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
    InputPtr input(g->child_by_aname(root.get(), names.data()));
    if (!input) return std::nullopt;
    std::vector<std::uint8_t> content;
    if (!read_whole(input.get(), budget, content)) return std::nullopt;
    streams.insert_or_assign(stream.name, std::move(content));
  }
  return streams;
}

}  // namespace tessora::saved_display
