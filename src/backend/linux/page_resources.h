#pragma once
// The page's files, compiled into the binary by the build (cmake/build_page.cmake).

#include <cstddef>
#include <span>
#include <string_view>

namespace tq {

struct PageResource {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  std::string_view mime;  // "text/html; charset=utf-8"
  const unsigned char* data;
  std::size_t size;
};

// Every embedded file.
std::span<const PageResource> page_resources();

// The file for a request path ("/" is the document); nothing for any other path. Paths are
// matched exactly against the table, never against a file system.
const PageResource* find_page_resource(std::string_view path);

}  // namespace tq
