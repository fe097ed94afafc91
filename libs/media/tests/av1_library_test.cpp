// The AV1 wrapper's decisions over a stand-in decoder library: open
// statuses, the bound on passes that make no progress, and picture checks,
// with every picture released.
#include <gtest/gtest.h>

#include <dav1d/dav1d.h>

#include <cstring>
#include <deque>
#include <vector>

#include "media/video/av1.hpp"

namespace media::video::av1 {
namespace av1_library_test {

struct Fake {
  int open_status = 0;
  bool give_ctx = true;
  int send_status = -11;
  int sends = 0;
  int get_error = 0;
  std::deque<Dav1dPicture> pictures;
  int unrefs = 0;
  bool no_buffers = false;
  // What the library was handed with the last send.
  std::vector<std::uint8_t> sent_bytes;
  const std::uint8_t* sent_at = nullptr;
  const std::uint8_t* created_at = nullptr;
  std::int64_t sent_timestamp = 0;
} fake;

Dav1dContext* const dummy_ctx = reinterpret_cast<Dav1dContext*>(&fake);

const Library fake_library = {
    [](Dav1dContext** c, const Dav1dSettings*) {
      *c = fake.give_ctx ? dummy_ctx : nullptr;
      return fake.open_status;
    },
    [](Dav1dContext*, Dav1dData* d) {
      ++fake.sends;
      fake.sent_bytes.assign(d->data, d->data + d->sz);
      fake.sent_at = d->data;
      fake.sent_timestamp = d->m.timestamp;
      if (fake.send_status == 0) dav1d_data_unref(d);  // taken whole, as the library does
      return fake.send_status;
    },
    [](Dav1dContext*, Dav1dPicture* p) {
      if (fake.get_error) return fake.get_error;
      if (fake.pictures.empty()) return -11;
      *p = fake.pictures.front();
      fake.pictures.pop_front();
      return 0;
    },
    [](Dav1dPicture*) { ++fake.unrefs; },
    [](Dav1dContext*) {},
    [](Dav1dContext** c) { *c = nullptr; },
    [](Dav1dData* d, std::size_t n) -> std::uint8_t* {
      if (fake.no_buffers) return nullptr;
      std::uint8_t* buf = dav1d_data_create(d, n);
      fake.created_at = buf;
      return buf;
    },
};

std::uint8_t plane[64] = {};

Dav1dPicture picture(int w, int h, int layout, bool y = true, bool u = true, bool v = true) {
  Dav1dPicture p{};
  p.p.w = w;
  p.p.h = h;
  std::memcpy(&p.p.layout, &layout, sizeof p.p.layout);  // 4 is no enumerator
  p.p.bpc = 8;
  p.data[0] = y ? plane : nullptr;
  p.data[1] = u ? plane : nullptr;
  p.data[2] = v ? plane : nullptr;
  p.stride[0] = 4;
  p.stride[1] = 4;
  return p;
}

class Av1LibraryTest : public ::testing::Test {
protected:
  void SetUp() override { fake = Fake{}; }
};

TEST_F(Av1LibraryTest, OpenStatuses) {
  struct Case {
    int status;
    bool ctx;
    std::string text;
  };
  for (const Case& c : {Case{-11, true, "av1 decode failed: unexpected EAGAIN"},
                        Case{-22, true, "av1 decode failed: decoder error -22 (errno 22)"},
                        Case{0, false, "av1 decode failed: decoder open returned no context"}}) {
    fake.open_status = c.status;
    fake.give_ctx = c.ctx;
    auto d = Av1Decoder::open_with(fake_library, true);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().text(), c.text);
  }
}

TEST_F(Av1LibraryTest, NoProgressEndsAfter4096Passes) {
  auto d = Av1Decoder::open_with(fake_library, false);
  ASSERT_TRUE(d.has_value());
  const std::uint8_t packet[3] = {1, 2, 3};
  auto r = d->send_packet(packet, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "av1 decode failed: decoder made no progress");
  EXPECT_EQ(fake.sends, 4096);
  fake.send_status = -12;
  r = d->send_packet(packet, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "av1 decode failed: decoder error -12 (errno 12)");
}

// The packet goes to the library in a buffer of the library's own, a copy
// that the caller's bytes do not share.
TEST_F(Av1LibraryTest, PacketIsCopiedIntoALibraryBuffer) {
  fake.send_status = 0;
  auto d = Av1Decoder::open_with(fake_library, false);
  ASSERT_TRUE(d.has_value());
  const std::vector<std::uint8_t> packet = {0x12, 0x00, 0x0a, 0x0b, 0x00};
  auto r = d->send_packet(packet, Duration{2, 5});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(fake.sends, 1);
  EXPECT_EQ(fake.sent_bytes, packet);
  ASSERT_NE(fake.created_at, nullptr);
  EXPECT_EQ(fake.sent_at, fake.created_at);
  EXPECT_NE(fake.sent_at, packet.data());
  EXPECT_EQ(fake.sent_timestamp, 2'000'000'005);

  fake.no_buffers = true;
  r = d->send_packet(packet, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "av1 decode failed: failed to allocate packet buffer");
  EXPECT_EQ(fake.sends, 1) << "nothing is sent without a buffer";
}

TEST_F(Av1LibraryTest, PictureChecksReleaseEveryPicture) {
  struct Case {
    Dav1dPicture pic;
    std::string text;  // empty: converts
  };
  const std::vector<Case> cases = {
      {picture(0, 2, 1), "malformed zero-sized image"},
      {picture(2, 0, 1), "malformed zero-sized image"},
      {picture(16385, 1080, 1), "dimensions 16385x1080 exceed the 16384x16384 limit"},
      {picture(2, 2, 4), "unsupported pixel format: layout 4"},
      {picture(2, 2, 1, false), "malformed picture without luma plane"},
      {picture(2, 2, 1, true, false), "malformed picture without u plane"},
      {picture(2, 2, 1, true, true, false), "malformed picture without v plane"},
      {picture(3, 2, 0, true, false, false), ""},  // 4:0:0 has no chroma planes
      {picture(2, 2, 1), ""},
  };
  auto d = Av1Decoder::open_with(fake_library, true);
  ASSERT_TRUE(d.has_value());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fake.pictures = {cases[i].pic};
    auto r = d->receive_picture();
    EXPECT_EQ(fake.unrefs, static_cast<int>(i + 1)) << i;
    if (cases[i].text.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      ASSERT_TRUE(r->has_value());
    } else {
      ASSERT_FALSE(r.has_value()) << i;
      EXPECT_EQ(r.error().text(), cases[i].text);
    }
  }
  fake.get_error = -12;
  auto r = d->receive_picture();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "av1 decode failed: decoder error -12 (errno 12)");
}

TEST_F(Av1LibraryTest, FramesOfAPacketInOrderWithTheirTimes) {
  fake.send_status = 0;
  Dav1dPicture a = picture(2, 2, 1), b = picture(2, 2, 1);
  a.m.timestamp = -5;
  b.m.timestamp = 1'500'000'000;
  fake.pictures = {a, b};
  auto d = Av1Decoder::open_with(fake_library, true);
  ASSERT_TRUE(d.has_value());
  const std::uint8_t packet[1] = {0};
  auto r = d->send_packet(packet, {});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].pts, Duration{});
  EXPECT_EQ((*r)[1].pts, (Duration{1, 500'000'000}));
  EXPECT_TRUE((*r)[0].is_nv12());
  EXPECT_EQ(fake.unrefs, 2);  // copied out, each picture goes back at once
  // Once pictures flow, a packet brings one: asking again would make the
  // library wait for all it has in flight. The rest come with the next ones.
  Dav1dPicture c = picture(2, 2, 1), e = picture(2, 2, 1);
  c.m.timestamp = 2'000'000'000;
  e.m.timestamp = 3'000'000'000;
  fake.pictures = {c, e};
  for (const Duration want : {Duration{2, 0}, Duration{3, 0}}) {
    auto one = d->send_packet(packet, {});
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].pts, want);
  }
  // After a flush the first picture brings those ready with it again, and a
  // failing picture drops the frames collected before it.
  d->flush();
  fake.pictures = {picture(2, 2, 1), picture(2, 2, 1)};
  auto both = d->send_packet(packet, {});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->size(), 2u);
  d->flush();
  fake.pictures = {picture(2, 2, 1), picture(0, 0, 1)};
  auto failed = d->send_packet(packet, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "malformed zero-sized image");
}

// 8-bit 4:2:0 with even sides stays NV12 (a tight Y plane and a UV plane of
// half its rows); an odd side or more bits make RGBA8.
TEST_F(Av1LibraryTest, PictureShapesChooseNv12OrRgba) {
  struct Case {
    int w, h, bpc;
    std::size_t y_size, data_size;  // y_size 0: RGBA
  };
  const Case cases[] = {{1920, 1080, 8, 2'073'600, 1'036'800},
                        {1921, 1080, 8, 0, std::size_t{1921} * 1080 * 4},
                        {1920, 1080, 10, 0, std::size_t{1920} * 1080 * 4}};
  auto d = Av1Decoder::open_with(fake_library, true);
  ASSERT_TRUE(d.has_value());
  for (const Case& c : cases) {
    const std::size_t bps = c.bpc > 8 ? 2 : 1, stride = (std::size_t(c.w) + 64) * bps;
    std::vector<std::uint8_t> y(stride * c.h, 16), u(stride * c.h / 2, 128), v(stride * c.h / 2, 128);
    Dav1dPicture p = picture(c.w, c.h, 1);
    p.p.bpc = c.bpc;
    p.data[0] = y.data();
    p.data[1] = u.data();
    p.data[2] = v.data();
    p.stride[0] = static_cast<std::ptrdiff_t>(stride);
    p.stride[1] = static_cast<std::ptrdiff_t>(stride / 2);
    fake.pictures = {p};
    auto f = d->receive_picture();
    ASSERT_TRUE(f.has_value() && f->has_value()) << c.w;
    const VideoFrame& frame = **f;
    EXPECT_EQ(frame.is_nv12(), c.y_size != 0) << c.w << " " << c.bpc;
    if (frame.is_nv12()) {
      EXPECT_EQ(frame.y_plane->size(), c.y_size);
    }
    EXPECT_EQ(frame.data->size(), c.data_size) << c.w << " " << c.bpc;
    EXPECT_EQ(frame.to_rgba()->size(), std::size_t(c.w) * c.h * 4);
  }
}

// A picture's padded rows and its U and V planes become tight NV12 planes:
// Y rows of the width, then U V pairs.
TEST_F(Av1LibraryTest, Nv12PlanesAreTightCopies) {
  std::uint8_t y[3 * 8 + 4], u[6 + 2], v[6 + 2];
  for (std::size_t i = 0; i < sizeof y; ++i) y[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < sizeof u; ++i) {
    u[i] = static_cast<std::uint8_t>(100 + i);
    v[i] = static_cast<std::uint8_t>(200 + i);
  }
  Dav1dPicture p = picture(4, 4, 1);
  p.data[0] = y;
  p.data[1] = u;
  p.data[2] = v;
  p.stride[0] = 8;
  p.stride[1] = 6;
  fake.pictures = {p};
  auto d = Av1Decoder::open_with(fake_library, true);
  ASSERT_TRUE(d.has_value());
  auto f = d->receive_picture();
  ASSERT_TRUE(f.has_value() && f->has_value());
  const VideoFrame& frame = **f;
  EXPECT_EQ(fake.unrefs, 1);
  ASSERT_TRUE(frame.is_nv12());
  EXPECT_EQ(*frame.y_plane, (std::vector<std::uint8_t>{0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27}));
  EXPECT_EQ(*frame.data, (std::vector<std::uint8_t>{100, 200, 101, 201, 106, 206, 107, 207}));
}

}  // namespace av1_library_test
}  // namespace media::video::av1
