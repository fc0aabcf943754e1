// Helpers for an index kept beside a container: a multimap from a key (such as a hash) to the
// container's entries, where several entries may share a key.
#pragma once

namespace tessora {

// Removes the one mapping of `key` to `value`; the key's other mappings stay.
template <class Multimap>
void erase_mapping(Multimap& index, const typename Multimap::key_type& key,
                   const typename Multimap::mapped_type& value) {
  const auto [first, last] = index.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second == value) {
      index.erase(it);
      return;
    }
  }
}

}  // namespace tessora
