// The whole road of a screenshot on a real X server: the schedule picks the moment, the
// X11 backend reads the root window, the image is prepared and encoded, uploaded to the
// storage address and confirmed.
#include <gtest/gtest.h>

#include "backend/linux/x11_screen_source.h"
#include "capture/capture.h"
#include "screens_fixture.h"
#include "support/jpeg_decode.h"
#include "support/x_server.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using test::interval;
using test::kT0;

TEST(X11Screenshots, OneShotPerWindowFromARealXServer) {
  test::Xvfb x("1600x600x24");
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  test::Painter painter(x.name());
  ASSERT_TRUE(painter.dpy);
  painter.fill(0, 0, 800, 600, 0x2040A0);
  painter.fill(800, 0, 800, 600, 0xE0C020);

  X11ScreenSource source({x.name(), true});
  test::ScreensFixture f;
  f.capture = [&source](bool blur) { return capture_screens(source, blur); };
  f.run_entry("e1", kT0);
  f.start_loops();
  f.clock.advance(20min);

  EXPECT_EQ(f.presigned_intervals(), (std::vector<std::string>{interval(kT0), interval(kT0 + 600'000)}));
  const auto puts = f.server.received("PUT", "/storage/upload");
  ASSERT_EQ(puts.size(), 2u);
  for (const auto& put : puts) {
    const auto jpeg = test::decode_jpeg(std::vector<uint8_t>(put.body.begin(), put.body.end()));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 1280u);  // one 1600 x 600 screen, reduced to 1280 wide
    EXPECT_EQ(jpeg->height, 480u);
    auto at = [&](uint32_t px, uint32_t py, int c) { return int(jpeg->rgb[(py * jpeg->width + px) * 3 + c]); };
    EXPECT_NEAR(at(300, 240, 0), 0x20, 6);
    EXPECT_NEAR(at(300, 240, 2), 0xA0, 6);
    EXPECT_NEAR(at(1000, 240, 0), 0xE0, 6);
    EXPECT_NEAR(at(1000, 240, 1), 0xC0, 6);
  }
  EXPECT_EQ(f.server.count("POST", "/v1/screenshots/s-1/confirm"), 1u);
  EXPECT_EQ(f.server.count("POST", "/v1/screenshots/s-2/confirm"), 1u);
  ASSERT_TRUE(f.last_shot());
  EXPECT_EQ(f.last_shot()->status, "uploaded");
  EXPECT_EQ(f.last_shot()->id, "s-2");
}

}  // namespace
}  // namespace tq
