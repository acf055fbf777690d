#include "backend/linux/page_resources.h"

#include <algorithm>

namespace tq {

const PageResource* find_page_resource(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  const auto all = page_resources();
  const auto it = std::find_if(all.begin(), all.end(), [&](const PageResource& r) { return r.path == path; });
  return it != all.end() ? &*it : nullptr;
}

}  // namespace tq
