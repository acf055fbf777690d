#pragma once
// The pictures the status item shows in the panel: the state's artwork at every size hosts
// ask for, and, for hosts that show no text label, the running time drawn as square tiles
// (one per field: "1", ":07", ":42"), each a rounded chip in the title's pill colour with
// the digits in the title's ink, as large as the square allows. Hosts draw every item in a
// square at their icon size, so a wide picture would shrink to an unreadable strip; a row
// of square tiles keeps the digits at full height.

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "statusitem/icon_state.h"
#include "statusitem/title_font.h"
#include "util/rgba_image.h"

namespace tq {

// The tiles' sizes: the usual panel icon sizes and the doubles up to 48 px. The seconds
// tile is drawn, sent and read by the host every second; the two largest sizes alone were
// twice the work of the others together, for panels with icons above 48 px, which scale
// the 48 px tile up.
inline constexpr std::array<int, 6> kTileSizes = {16, 22, 24, 32, 44, 48};

namespace panel_colours {
inline constexpr Rgb kPillLight{214, 214, 220};
inline constexpr Rgb kPillDark{205, 205, 210};
inline constexpr Rgb kTextRunning{22, 22, 24};
inline constexpr Rgb kTextStopped{120, 120, 126};
}  // namespace panel_colours

// Blends `colour` into the rounded rectangle from (x0, y0) to (x1, y1) with corner radius
// `radius`, each pixel's coverage taken from 4 x 4 samples.
void fill_rounded_rect(RgbaImage& image, double x0, double y0, double x1, double y1, double radius, Rgb colour);

// One field of the time in a `size` x `size` square: the chip (pill colour by `dark`) and
// the digits (dark ink while `running`, grey otherwise), centred, narrowed when they would
// not fit. Without a font only the chip is drawn.
RgbaImage draw_time_tile(TitleFont* font, std::string_view field, int size, bool running, bool dark);

class PanelPictures {
 public:
  explicit PanelPictures(std::vector<std::filesystem::path> font_candidates = default_title_font_candidates());
  PanelPictures(const PanelPictures&) = delete;
  PanelPictures& operator=(const PanelPictures&) = delete;

  // The state's artwork: coloured, or the template's shape in `ink` when `symbolic`.
  static Pixmaps icon(IconState state, bool symbolic, Rgb ink);
  // One tile at each of kTileSizes. Tiles are kept: the same field, state and colour give
  // the very same pictures, so the seconds tile is drawn once a minute at most, not every
  // second. Safe from any thread.
  Pixmaps tile(std::string_view field, bool running, bool dark);
  // The font, loaded on first use; null when no candidate loads. Safe from any thread.
  TitleFont* font();

 private:
  using TileKey = std::tuple<std::string, bool, bool>;  // field, running, dark
  // The fields of a minute (":00" to ":59", minutes and seconds alike) and a few hours, in
  // light and dark; past it the oldest go. Each costs about 26 KB.
  static constexpr size_t kTilesKept = 130;

  const std::vector<std::filesystem::path> candidates_;
  std::once_flag font_once_;
  std::unique_ptr<TitleFont> font_;  // written once under font_once_
  std::mutex tiles_m_;
  std::map<TileKey, Pixmaps> tiles_;    // under tiles_m_
  std::deque<TileKey> tile_order_;      // under tiles_m_: oldest first
};

}  // namespace tq
