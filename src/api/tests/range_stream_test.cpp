// Range streams against the stand-in server: the probe's refusals, reads and
// seeks over a multi-chunk file compared with the served bytes, background
// fetches, short final chunks and truncated background fetches, and background
// fetches that outlive their stream.
#include <chrono>
#include <cstdint>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/range/media_source.hpp"
#include "api/range/range.hpp"
#include "client_fixture.hpp"
#include "testkit/raw_http.hpp"
#include "testkit/wait.hpp"

namespace range_stream_test {

using api::range::RangeReader;
using api::range::SeekFrom;

// Spans three stream chunks of 2,097,152 bytes: chunks 0 and 1 are full, and chunk 2 starts at
// 4,194,304 with the remaining 805,696 bytes. The literal offsets and lengths in the tests below
// follow from this size and must change with it.
constexpr std::uint64_t big_size = 5'000'000;

// A linear congruential generator with a fixed seed, so the same length gives the same bytes on
// each run and a mismatch can be reproduced.
std::string pattern_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat quickly. The lowest
    // byte comes round every 256 steps, which divides the chunk size, so a chunk put in the wrong
    // place would still compare equal.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Polls the set of chunk indices still being fetched, 2000 times at 5 ms, so about ten seconds at
// most. FAIL returns only from this helper: the calling test is marked failed but runs on.
void wait_idle(const RangeReader& reader) {
  for (int i = 0; i < 2000; ++i) {
    {
      // The lock ends with this inner block, before the sleep, so that a fetch can take the mutex
      // and remove its index between two looks.
      std::lock_guard lock(reader.in_flight()->mutex);
      if (reader.in_flight()->indices.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "background fetches did not end";
}

// Thirty-three inserts overflow the list by one, so index 0 is dropped and index 1 becomes the
// front. Each chunk is a single byte equal to its index, which shows whose bytes a later take
// returns.
TEST(ChunkList, KeepsThirtyTwoNewestAndTheFirstCopyOfAnIndex) {
  api::range::ChunkList list;
  auto bytes = [](std::uint8_t v) { return std::make_shared<const std::vector<std::uint8_t>>(1, v); };
  for (std::uint64_t i = 0; i < 33; ++i) list.insert(i, bytes(static_cast<std::uint8_t>(i)));
  auto held = list.indices();
  ASSERT_EQ(held.size(), 32u);
  EXPECT_EQ(held.front(), 1u);
  // Index 5 is already held, so byte 99 must be discarded and the take below still gives 5. The
  // order is looked at only after that take, so it does not tell whether the insert alone moves
  // the entry.
  list.insert(5, bytes(99));
  EXPECT_EQ((*list.take(5))[0], 5);
  EXPECT_EQ(list.indices().back(), 5u);  // a hit moves to the back
  EXPECT_EQ(list.take(0), nullptr);
}

TEST(ContentRange, TotalsAndLastBytes) {
  EXPECT_EQ(api::range::content_range_total("bytes 0-0/5000000"), 5000000u);
  EXPECT_EQ(api::range::content_range_total("bytes 0-0/+12"), 12u);
  // Refused are an unknown total, an empty one, a bare sign, twenty nines (more than 64 bits can
  // hold), text without a range, and a digit followed by a stray control byte.
  for (const char* bad : {"bytes 0-0/*", "bytes 0-0/", "bytes 0-0/+", "bytes 0-0/99999999999999999999", "none",
                          "bytes 0-0/5\x01"}) {
    EXPECT_FALSE(api::range::content_range_total(bad)) << bad;
  }
  EXPECT_EQ(api::range::content_range_last("bytes 10-19/100"), 19u);
  // The last byte position does not depend on the total, so the star refused by the total parser
  // is accepted here.
  EXPECT_EQ(api::range::content_range_last("bytes 10-19/*"), 19u);
  EXPECT_FALSE(api::range::content_range_last("items 10-19/100"));
  EXPECT_FALSE(api::range::content_range_last("bytes 10/100"));
}

class RangeStreams : public api::testkit::ClientTest {
protected:
  // Files a 5,000,000-byte movie through the upload calls and returns its media path.
  void SetUp() override {
    ClientTest::SetUp();
    // A fatal assertion or a skip in the base SetUp only returns from that function, so it has to
    // be checked here before the session is used.
    if (IsSkipped() || HasFatalFailure()) return;
    content_ = pattern_bytes(big_size);
    const std::string name = "Long Take (2024).mkv";
    // Two uploads result: 4,000,000 bytes at offset 0, then the last 1,000,000, since substr stops
    // at the end of the string. This step has nothing to do with the stream's chunk size.
    for (std::uint64_t off = 0; off < big_size; off += 4'000'000) {
      // The query carries the form-encoded spelling of `name`, with plus signs for spaces and %28
      // and %29 for the brackets. Both spellings must stay in step, or the listing below finds no
      // movie.
      auto chunk = api::post_bytes(session_, fmt::format("/api/uploads/chunk?filename=Long+Take+%282024%29.mkv&offset={}", off),
                                   std::string_view(content_).substr(off, 4'000'000));
      ASSERT_TRUE(chunk) << chunk.error().text();
      ASSERT_EQ(chunk->status, 200) << chunk->text;
    }
    auto done = api::post_expect_ok(session_, "/api/uploads/complete?filename=Long+Take+%282024%29.mkv", "");
    ASSERT_TRUE(done) << done.error().text();
    auto movies = api::get_json<std::vector<api::MovieEntry>>(session_, "/api/movies");
    ASSERT_TRUE(movies) << movies.error().text();
    for (const api::MovieEntry& m : *movies) {
      if (m.video_file == name) path_ = api::movie_video_path(m);
    }
    ASSERT_FALSE(path_.empty()) << "the uploaded movie is not listed";
  }

  // Passing the fixture's job owner makes background fetches belong to the fixture and not to the
  // reader, so they can go on after the reader is destroyed.
  RangeReader open_big() {
    auto reader = api::range::open(session_, path_, &jobs_);
    EXPECT_TRUE(reader) << reader.error().text();
    return std::move(*reader);
  }

  // Reads from the current position until a read gives zero bytes. A count below `step` is not the
  // end, because a read stops at a chunk boundary, so only the bytes reported are appended.
  std::string read_all(RangeReader& reader, std::size_t step) {
    std::string out;
    std::vector<std::uint8_t> buf(step);
    while (true) {
      auto n = reader.read(buf);
      EXPECT_TRUE(n) << n.error().text();
      if (!n || *n == 0) break;
      out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    return out;
  }

  std::string content_;
  std::string path_;
  base::JobOwner jobs_;  // runs the background fetches
};

// Opens without a job owner, since only the probe matters here. The redirect case names a file URL
// and expects the 302 itself to be reported, which shows that it is not followed.
TEST_F(RangeStreams, ProbeRefusalsGiveOpenTexts) {
  client_cuts_replies_ = true;
  struct Case {
    const char* rule;
    const char* text;
  } cases[] = {
      {R"("range":"ignore")", "stream open failed: server does not support ranges (HTTP 200)"},
      {R"("range":"star_total")", "stream open failed: missing Content-Range total"},
      {R"("range":"no_content_range")", "stream open failed: missing Content-Range total"},
      {R"("status":403,"body":"no")", "stream open failed: server does not support ranges (HTTP 403)"},
      {R"("status":302,"headers":{"Location":"file:///etc/passwd"})",
       "stream open failed: server does not support ranges (HTTP 302)"},
      {R"("drop":true,"times":-1)", "stream open failed: range probe failed: "},
  };
  for (const Case& c : cases) {
    // Doubled braces print as single ones, so each rule is a list of JSON members without its own
    // outer braces.
    fault(fmt::format(R"({{"path_prefix":"/media/",{}}})", c.rule));
    auto reader = api::range::open(session_, path_);
    ASSERT_FALSE(reader) << c.rule;
    // Only the beginning is compared, because the text after "range probe failed: " is left open
    // by the last case.
    EXPECT_TRUE(reader.error().text().starts_with(c.text)) << reader.error().text();
    no_faults();
  }
}

TEST_F(RangeStreams, ReadsMatchTheServedBytesWithBackgroundFetches) {
  RangeReader reader = open_big();
  EXPECT_EQ(reader.total(), big_size);
  std::vector<std::uint8_t> one(1);
  ASSERT_TRUE(reader.read(one));
  wait_idle(reader);
  // Chunks 1 and 2 lie inside the file; 3 and 4 do not.
  EXPECT_EQ(reader.chunks()->indices().size(), 3u);
  EXPECT_TRUE(reader.chunks()->contains(2));
  ASSERT_TRUE(reader.seek(SeekFrom::start, 0));
  // 65,536 divides a chunk evenly. 1,000,003 does not: chunk 0 is read as 1,000,003, 1,000,003 and
  // then 97,146 bytes.
  for (std::size_t step : {65'536u, 1'000'003u}) {
    ASSERT_TRUE(reader.seek(SeekFrom::start, 0));
    std::string got = read_all(reader, step);
    ASSERT_EQ(got.size(), content_.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both five-megabyte strings.
    EXPECT_TRUE(got == content_) << "step " << step;
  }
  wait_idle(reader);
}

TEST_F(RangeStreams, SeeksFromEachOrigin) {
  RangeReader reader = open_big();
  std::vector<std::uint8_t> buf(4);
  ASSERT_EQ(*reader.seek(SeekFrom::end, -1), big_size - 1);
  EXPECT_EQ(*reader.read(buf), 1u);
  EXPECT_EQ(buf[0], static_cast<std::uint8_t>(content_.back()));
  EXPECT_EQ(*reader.read(buf), 0u);
  // Seeking past the end is allowed; the reads there give zero bytes and no error.
  ASSERT_EQ(*reader.seek(SeekFrom::start, 6'000'000), 6'000'000u);
  EXPECT_EQ(*reader.read(buf), 0u);
  ASSERT_EQ(*reader.seek(SeekFrom::start, 2'097'150), 2'097'150u);
  ASSERT_EQ(*reader.read(buf), 2u);  // a read stops at the chunk's end
  // The read above moved the position by the 2 bytes delivered, not the 4 asked for, so going back
  // 2 from 2,097,152 gives 2,097,150.
  ASSERT_EQ(*reader.seek(SeekFrom::current, -2), 2'097'150u);
  ASSERT_EQ(*reader.seek(SeekFrom::start, 0), 0u);
  auto before = reader.seek(SeekFrom::current, -1);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), "seek before start");
  EXPECT_EQ(reader.position(), 0u);
  // The smallest 64-bit value has no positive counterpart, so code that negates the offset would
  // overflow; the seek must still be refused.
  EXPECT_FALSE(reader.seek(SeekFrom::end, std::numeric_limits<std::int64_t>::min()));
  wait_idle(reader);
}

TEST_F(RangeStreams, ShortFinalChunkEndsTheFileOnlyWhenTheHeaderAgrees) {
  client_cuts_replies_ = true;
  // Matching "Content-Range": the file ends where the bytes end.
  fault(R"({"path_prefix":"/media/","range_start":4194304,"range":"short_matching","short_by":100})");
  {
    RangeReader reader = open_big();
    ASSERT_TRUE(reader.seek(SeekFrom::start, 4'194'304));
    std::string tail = read_all(reader, 1 << 20);
    // The agreeing header moves the end from 5,000,000 to 4,999,900, which leaves 805,596 bytes in
    // the last chunk.
    EXPECT_EQ(reader.total(), big_size - 100);
    EXPECT_TRUE(tail == content_.substr(4'194'304, tail.size()));
    EXPECT_EQ(tail.size(), big_size - 100 - 4'194'304);
    wait_idle(reader);
  }
  // The requested range stated: a short read error, the position kept, and a retry works.
  fault(R"({"path_prefix":"/media/","range_start":4194304,"range":"short","short_by":100})");
  RangeReader reader = open_big();
  // Position 4,500,000 lies inside chunk 2, yet the error counts 805,596 of 805,696 bytes, because
  // the fetch covers the whole chunk whatever the size of the read.
  ASSERT_TRUE(reader.seek(SeekFrom::start, 4'500'000));
  std::vector<std::uint8_t> buf(10);
  auto failed = reader.read(buf);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), fmt::format("short range read: {} of {} bytes", 805'696 - 100, 805'696));
  EXPECT_EQ(reader.position(), 4'500'000u);
  auto retried = reader.read(buf);
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_EQ(std::string(buf.begin(), buf.end()), content_.substr(4'500'000, 10));
  wait_idle(reader);
}

TEST_F(RangeStreams, TruncatedBackgroundFetchDoesNotEndTheStream) {
  client_cuts_replies_ = true;
  fault(R"({"path_prefix":"/media/","range_start":2097152,"range":"short_matching","short_by":5000})");
  RangeReader reader = open_big();
  std::vector<std::uint8_t> one(1);
  ASSERT_TRUE(reader.read(one));
  wait_idle(reader);
  // The short chunk must not be kept. The later foreground read then has to fetch it again; had
  // the reader believed the reply, the file would end at 4,189,304.
  EXPECT_FALSE(reader.chunks()->contains(1));
  ASSERT_TRUE(reader.seek(SeekFrom::start, 0));
  std::string got = read_all(reader, 1 << 20);
  EXPECT_EQ(got.size(), content_.size());
  EXPECT_TRUE(got == content_);
  wait_idle(reader);
}

// Dropping a stream cancels none of its background fetches: each is answered
// whole and its chunk lands in the list the fetch still shares.
TEST_F(RangeStreams, DroppedStreamsBackgroundFetchesRunToTheirEnd) {
  // Held at the server long enough that the stream is gone before any answer.
  fault(R"([{"path_prefix":"/media/","range_start":2097152,"delay_ms":700},
            {"path_prefix":"/media/","range_start":4194304,"delay_ms":700}])");
  ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
  std::shared_ptr<api::range::ChunkList> chunks;
  std::shared_ptr<api::range::InFlight> in_flight;
  {
    RangeReader reader = open_big();
    std::vector<std::uint8_t> one(1);
    ASSERT_TRUE(reader.read(one));
    // These copies keep the chunk list and the in-flight set alive once the reader is gone.
    chunks = reader.chunks();
    in_flight = reader.in_flight();
    // Declared after the reader, so it is released first and the mutex is free while the reader is
    // destroyed.
    std::lock_guard lock(in_flight->mutex);
    ASSERT_EQ(in_flight->indices, (std::set<std::uint64_t>{1, 2}));
  }
  // The set says only that the fetches have ended, not how, so the chunks themselves are compared
  // afterwards.
  ASSERT_TRUE(::testkit::wait_until(
      [&] {
        std::lock_guard lock(in_flight->mutex);
        return in_flight->indices.empty();
      },
      std::chrono::seconds(20)));
  for (std::uint64_t k : {1u, 2u}) {
    api::range::ChunkBytes bytes = chunks->take(k);
    if (bytes == nullptr) {
      ADD_FAILURE() << "chunk " << k << " is not in the list";
      continue;
    }
    const std::size_t first = k * api::range::chunk_size;
    EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == content_.substr(first, api::range::chunk_size))
        << "chunk " << k;
  }
  // The server sent each answer whole: its log counts the bytes once they are out.
  const std::map<std::string, std::string> whole{{"bytes=2097152-4194303", "2097152"},
                                                 {"bytes=4194304-4999999", "805696"}};
  std::map<std::string, std::string> sent;
  ::testkit::wait_until(
      [&] {
        auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", admin_token_);
        if (!log) return false;
        static const std::regex entry(R"re(\{[^{}]*\})re");
        static const std::regex range(R"re("range":\s*"([^"]*)")re");
        // A null count is captured as text too; it differs from the expected number, so the
        // polling goes on until the real count is logged.
        static const std::regex bytes_sent(R"re("bytes_sent":\s*(null|\d+))re");
        sent.clear();
        for (auto it = std::sregex_iterator(log->body.begin(), log->body.end(), entry); it != std::sregex_iterator();
             ++it) {
          // The match results point into this string, so it needs a name and must live as long as
          // they are used.
          const std::string e = it->str();
          std::smatch r, b;
          // The probe and the read of chunk 0 are logged as well; only the two background ranges
          // are picked out.
          if (std::regex_search(e, r, range) && whole.contains(r[1]) && std::regex_search(e, b, bytes_sent))
            sent[r[1]] = b[1];
        }
        return sent == whole;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(sent, whole);
}

// At exit the owner still cancels a fetch whose stream is gone, however long its server takes.
TEST_F(RangeStreams, StoppingTheOwnerEndsADroppedStreamsFetches) {
  client_cuts_replies_ = true;
  fault(R"({"path_prefix":"/media/","range_start":2097152,"delay_ms":60000})");
  std::shared_ptr<api::range::InFlight> in_flight;
  {
    RangeReader reader = open_big();
    std::vector<std::uint8_t> one(1);
    ASSERT_TRUE(reader.read(one));
    in_flight = reader.in_flight();
  }
  // Chunk 1 is held for 60 seconds and so must still be running, while the fetch of chunk 2 is not
  // delayed and may have ended.
  EXPECT_GE(jobs_.running("range-prefetch"), 1u);
  // The 20-second limit is shorter than the 60-second delay, so an empty result is possible only
  // if the fetch is cancelled and not waited for.
  EXPECT_EQ(jobs_.stop(std::chrono::seconds(20)), std::vector<std::string>{});
  std::lock_guard lock(in_flight->mutex);
  EXPECT_TRUE(in_flight->indices.empty());
}

TEST_F(RangeStreams, RangeFetchFailures) {
  client_cuts_replies_ = true;
  RangeReader reader = open_big();
  // Both ends of a range are inclusive, so 5,000,000 is the first position past the last byte,
  // 4,999,999.
  auto past = api::range::fetch_range(reader.url(), session_.auth, big_size, big_size + 10);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text(), fmt::format("HTTP 416 for range {}-{}", big_size, big_size + 10));
  // Set only after the reader is open: the probe asks for bytes 0-0 and would itself match a rule
  // for a range starting at 0.
  fault(R"({"path_prefix":"/media/","range_start":0,"range":"oversize","extra":10})");
  auto over = api::range::fetch_range(reader.url(), session_.auth, 0, api::range::chunk_size - 1);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().text().starts_with("range read failed: ")) << over.error().text();
  fault(R"({"path_prefix":"/media/","range_start":0,"truncate_at":1000})");
  std::vector<std::uint8_t> buf(10);
  auto broken = reader.read(buf);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("range read failed: ")) << broken.error().text();
  fault(R"({"path_prefix":"/media/","range_start":0,"status":500,"body":"x"})");
  // The broken fetch left nothing behind, so this read asks for chunk 0 again and meets the new
  // fault. The error names the whole chunk although the buffer holds 10 bytes.
  auto refused = reader.read(buf);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "HTTP 500 for range 0-2097151");
}

TEST_F(RangeStreams, MediaSourceViewReadsTheStream) {
  api::range::RangeSource source(open_big());
  media::video::ByteSource& bytes = source;
  ASSERT_EQ(*bytes.length(), big_size);
  ASSERT_TRUE(bytes.seek(3'000'000));
  std::vector<std::uint8_t> buf(1000);
  // Byte 3,000,000 is well inside chunk 1, so a single read can fill the buffer.
  ASSERT_EQ(*bytes.read(buf), 1000u);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), content_.substr(3'000'000, 1000));
  EXPECT_EQ(source.position(), 3'001'000u);
  wait_idle(source.reader());
}

// The probe takes the reply's head only: a server that ignores the range, or
// whose ranged reply never ends, costs no more than what is already on its way.
TEST(RangeProbe, ReadsNoBody) {
  constexpr std::uint64_t whole = 64 << 20;
  ::testkit::RawServer ignores_range([&](::testkit::RawServer& server, int fd) {
    if (!server.send(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", whole))) return;
    const std::string block(1 << 16, 'x');
    // A failed send ends the loop, which is how the server notices that the client has hung up.
    for (std::uint64_t sent = 0; sent < whole && server.send(fd, block); sent += block.size()) {
    }
  });
  auto refused = RangeReader::probe(ignores_range.url("/movie.mkv"), "Bearer t");
  ASSERT_FALSE(refused);
  // The probe's own text has no "stream open failed: " in front; that prefix appears when going
  // through open.
  EXPECT_EQ(refused.error().text(), "server does not support ranges (HTTP 200)");
  // Socket buffers hold a few MiB at most; reading the body would take all of it.
  EXPECT_LT(ignores_range.bytes_sent(), whole / 4);

  ::testkit::RawServer endless([](::testkit::RawServer& server, int fd) {
    // Without a Content-Length the body has no stated end, so a client that waited for it would
    // never return. The total of 1000 comes from the header alone.
    if (!server.send(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/1000\r\n\r\n")) return;
    const std::string block(1 << 16, 'y');
    while (server.send(fd, block)) {
    }
  });
  auto reader = RangeReader::probe(endless.url("/movie.mkv"), "Bearer t");
  ASSERT_TRUE(reader) << reader.error().text();
  EXPECT_EQ(reader->total(), 1000u);
  ASSERT_EQ(endless.request_heads().size(), 1u);
  EXPECT_NE(endless.request_heads()[0].find("Range: bytes=0-0"), std::string::npos);
}

}  // namespace range_stream_test
