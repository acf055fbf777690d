#pragma once
// A file compiled into the program (see cmake/embed_files.cmake).

#include <cstdint>
#include <span>
#include <string_view>

namespace tq {

struct EmbeddedFile {
  std::string_view name;  // the source file's name, without directories
  std::span<const unsigned char> bytes;
};

// Looks a file up by name in a generated table; an empty span when it is not there.
inline std::span<const unsigned char> find_embedded(std::span<const EmbeddedFile> files,
                                                    std::string_view name) {
  for (const EmbeddedFile& f : files) {
    if (f.name == name) return f.bytes;
  }
  return {};
}

}  // namespace tq
