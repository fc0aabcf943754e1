#include "host/compact.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "base/path_names.hpp"
#include "platform/random.hpp"

namespace tessora::host {
namespace {

constexpr bool is_space(std::uint8_t b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

constexpr bool is_word(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '#' ||
         b == '+' || b == '-' || b == '.' || b == '_';
}

// Bytes that no rule looks at: copied straight through when no blank is pending.
constexpr std::array<bool, 256> kOrdinary = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = !(b <= 0x20 || b == '"' || b == '\'' || b == '*' || b == '/' || b == ';');
  }
  return t;
}();

// Whether a dropped run of whitespace between `a` and `b` must leave one blank.
constexpr bool needs_blank(std::uint8_t a, std::uint8_t b) {
  return (is_word(a) && is_word(b)) || (a == '\'' && b == '\'') || (a == '"' && b == '"') ||
         (a == '*' && b == '/') || (a == '/' && b == '*');
}

}  // namespace

void StepCompactor::feed(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& out) {
  const std::uint8_t* p = chunk.data();
  const std::uint8_t* end = p + chunk.size();
  while (p < end) {
    // Fast path: a run of ordinary bytes is copied in one go in every state.
    if (!pending_space && kOrdinary[*p]) {
      const std::uint8_t* run = p;
      while (p < end && kOrdinary[*p]) ++p;
      out.insert(out.end(), run, p);
      previous = last_written = p[-1];
      continue;
    }
    const std::uint8_t b = *p++;
    if (in_comment) {
      out.push_back(b);
      if (b == '/' && previous == '*') {
        in_comment = false;
        previous = 0;
        last_written = '/';
      } else {
        previous = last_written = b;
      }
      continue;
    }
    if (quote != 0) {
      out.push_back(b);
      if (b == quote) quote = 0;
      previous = last_written = b;
      continue;
    }
    if (is_space(b)) {
      pending_space = true;
      previous = b;
      continue;
    }
    if (pending_space && needs_blank(last_written, b)) out.push_back(' ');
    bool opens_comment = previous == '/' && b == '*';
    if (opens_comment) {
      in_comment = true;
    } else if (b == '\'' || b == '"') {
      quote = b;
    }
    out.push_back(b);
    if (b == ';') out.push_back('\n');
    pending_space = false;
    last_written = b;
    // The "*" that opens a comment cannot also close it: "/*/" stays open until a later "*/".
    // Otherwise an apostrophe further on in the comment would open a phantom string.
    previous = opens_comment ? 0 : b;
  }
}

}  // namespace tessora::host

namespace tessora::host {

Status compact_step(platform::File input, platform::File& output) {
  auto in_buffer = std::make_unique<std::uint8_t[]>(kCompactInputChunk);
  std::vector<std::uint8_t> out_buffer;
  out_buffer.reserve(kCompactOutputCapacity);  // worst case: every byte a ';'
  StepCompactor compactor;
  for (;;) {
    auto n = input.read({reinterpret_cast<std::byte*>(in_buffer.get()), kCompactInputChunk});
    if (!n) return std::move(n).error();
    if (*n == 0) {
      if (!compactor.is_complete()) return Error(ErrorKind::InvalidData, "Incomplete STEP token");
      return {};
    }
    out_buffer.clear();
    compactor.feed({in_buffer.get(), *n}, out_buffer);
    TESSORA_TRY(output.write_all(std::as_bytes(std::span(out_buffer))));
  }
}

TempFile::~TempFile() {
  file_.close();
  remove();
}

void TempFile::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());  // nothing is left after a successful rename
  path_.clear();
}

std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, ".cad-%016llx.tmp", static_cast<unsigned long long>(number));
  if (!target.has_filename()) return target / name;
  return std::filesystem::path(target).replace_filename(name);
}

Result<TempFile> create_temp_file(const std::filesystem::path& target) {
  auto number = platform::random_u64();
  if (!number) return std::move(number).error();
  auto path = temp_path_for(target, *number);
  auto file = platform::File::create_new(path);
  if (!file) return std::move(file).error();
  return TempFile(std::move(path), std::move(*file));
}

Status compact_command(const std::vector<std::string>& args) {
  if (args.size() != 3) return Error(ErrorKind::InvalidInput, kCompactUsage);
  const std::filesystem::path input_path = args[1];
  const std::filesystem::path output_path = args[2];

  auto input = platform::File::open_read_stream(input_path);  // a pipe may feed the text
  if (!input) return std::move(input).error();
  auto temp = create_temp_file(output_path);
  if (!temp) return std::move(temp).error();

  TESSORA_TRY(compact_step(std::move(*input), temp->file()));
  TESSORA_TRY(temp->file().sync());
  temp->file().close();
  TESSORA_TRY(platform::rename_no_replace(temp->path(), output_path));
  // The new name should survive a crash as well as the data. The output is complete either
  // way, so a folder that cannot be flushed (one that may be written but not read) is only a
  // warning: reporting a failure would send the user to a retry that fails with "File exists".
  if (auto synced = platform::sync_folder(output_path.parent_path()); !synced) {
    std::fprintf(stderr, "Warning: %s was written, but its folder could not be flushed to disk: %s\n",
                 path_text(output_path).c_str(), synced.error().message().c_str());
  }
  return {};
}

}  // namespace tessora::host
