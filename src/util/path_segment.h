#pragma once
// Identifiers that go into URL paths.

#include <string>
#include <string_view>

namespace tq {

// Percent-encodes every byte outside the unreserved set (ALPHA DIGIT "-" "." "_" "~"),
// so an identifier can never add a path segment, a query or a fragment; "." and ".." are
// encoded whole so they are not taken as dot segments. Normal ids come back unchanged.
std::string encode_path_segment(std::string_view id);

}  // namespace tq
