#include "saved_display/assembly.hpp"

namespace tessora::saved_display {

bool build_assembly_display(DisplayBundle&, const StreamMap&, const std::filesystem::path&) {
  return false;
}

}  // namespace tessora::saved_display
