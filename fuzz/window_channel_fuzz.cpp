// The window channel's framing, as the core reads what its window process sends: the
// first byte picks where the rest is cut into pieces. Whatever the pieces, the reader
// yields the same messages, each a JSON object that reads back the same once written
// again, and nothing after it refused the stream.
#include "app/channel_frame.h"
#include "fuzz_check.h"

namespace {

std::vector<nlohmann::ordered_json> read_all(std::string_view bytes, size_t piece, bool* refused) {
  tq::FrameReader reader;
  std::vector<nlohmann::ordered_json> out;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    reader.feed(bytes.substr(at, piece));
    while (auto m = reader.next()) {
      TQ_FUZZ_CHECK(reader.failed().empty());
      TQ_FUZZ_CHECK(m->is_object());
      out.push_back(std::move(*m));
    }
  }
  *refused = !reader.failed().empty();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 7;
  const std::string_view bytes = tq::fuzz::text(data + 1, size - 1);
  bool refused_whole = false, refused_pieces = false;
  const auto whole = read_all(bytes, bytes.size() + 1, &refused_whole);
  const auto pieces = read_all(bytes, piece, &refused_pieces);
  TQ_FUZZ_CHECK(whole == pieces);
  TQ_FUZZ_CHECK(refused_whole == refused_pieces);
  for (const auto& m : whole) {
    const auto again = tq::encode_frame(m);
    TQ_FUZZ_CHECK(again.has_value());
    tq::FrameReader reader;
    reader.feed(*again);
    TQ_FUZZ_CHECK(reader.next() == m);
  }
  return 0;
}
