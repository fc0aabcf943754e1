// The OLE compound-file layout of the container, read through libgsf.
#pragma once

#include <optional>

#include "saved_display/container.hpp"

namespace tessora::saved_display {

bool is_ole_signature(Bytes first8);

// Every stream of the compound file whose path (storages from the root down, joined by "/")
// the predicate takes. None when the file or a kept stream cannot be read.
std::optional<StreamMap> read_ole_streams(Bytes container, const StreamPredicate& keep,
                                          const ContainerLimits& limits);

}  // namespace tessora::saved_display
