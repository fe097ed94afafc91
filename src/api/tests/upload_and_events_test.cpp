// Chunked uploads and the bulk-sync event stream against the stand-in server:
// chunk offsets and completion as the server logged them, offset resyncs,
// refusals, and the event-stream edge cases served through fault rules.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client/bulk_sync.hpp"
#include "api/client/upload.hpp"
#include "api/read_json.hpp"
#include "client_fixture.hpp"
#include "encoding/url.hpp"
#include "slowlink.hpp"
#include "testkit/ports.hpp"
#include "testkit/raw_http.hpp"

namespace upload_and_events_test {

namespace fs = std::filesystem;
using Announced = std::optional<std::uint64_t>;

std::string pattern_bytes(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out + "\"";
}

// Compact JSON text of a value, for comparing events.
std::string to_text(const api::JsonValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) return "null";
        else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<V, std::string>) return json_text(v);
        else if constexpr (std::is_same_v<V, api::JsonArray>) {
          std::string out = "[";
          for (const auto& e : v) out += (out.size() > 1 ? "," : "") + to_text(e);
          return out + "]";
        } else if constexpr (std::is_same_v<V, api::JsonObject>) {
          std::string out = "{";
          for (const auto& [k, e] : v) out += (out.size() > 1 ? "," : "") + json_text(k) + ":" + to_text(e);
          return out + "}";
        } else {
          return fmt::format("{}", v);
        }
      },
      value.v);
}

class Uploads : public api::testkit::ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = fs::temp_directory_path() / fmt::format("zuvfe-upload-{}", ::getpid());
    fs::create_directories(dir_);
    ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
  }
  void TearDown() override {
    ClientTest::TearDown();
    fs::remove_all(dir_);
  }

  std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // One upload request as the server saw it: its call as `upload_calls`
  // names it, and the size of its body.
  struct Call {
    std::string name;
    std::uint64_t body = 0;
  };
  std::vector<Call> upload_requests() {
    std::vector<Call> out;
    auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", admin_token_);
    EXPECT_TRUE(log);
    if (!log) return out;
    auto value = api::read_json<api::JsonValue>(log->body);
    EXPECT_TRUE(value);
    if (!value) return out;
    const api::JsonArray* entries = std::get_if<api::JsonArray>(&value->v);
    if (const auto* obj = std::get_if<api::JsonObject>(&value->v)) {
      for (const auto& [k, v] : *obj) {
        if (const auto* list = std::get_if<api::JsonArray>(&v.v)) entries = list;
      }
    }
    if (entries == nullptr) return out;
    for (const api::JsonValue& e : *entries) {
      const auto* obj = std::get_if<api::JsonObject>(&e.v);
      if (obj == nullptr || !obj->contains("path") || !obj->contains("query")) continue;
      const auto* path = std::get_if<std::string>(&obj->at("path").v);
      const auto* query = std::get_if<std::string>(&obj->at("query").v);
      if (path == nullptr || query == nullptr) continue;
      const auto* size = obj->contains("body_size") ? std::get_if<std::uint64_t>(&obj->at("body_size").v) : nullptr;
      const std::uint64_t body = size ? *size : 0;
      if (*path == "/api/uploads/chunk") {
        out.push_back({(body == 0 ? "count@" : "chunk@") + query->substr(query->find("offset=") + 7), body});
      } else if (*path == "/api/uploads/complete") {
        out.push_back({query->find("force=1") != std::string::npos ? "complete+force" : "complete", body});
      }
    }
    return out;
  }

  // "chunk@OFFSET" ("count@OFFSET" for an empty one, which asks the server's
  // count; "&restart=1" follows for a chunk that starts the file again) and
  // "complete[+force]" in the order the server saw them.
  std::vector<std::string> upload_calls() {
    std::vector<std::string> out;
    for (const Call& c : upload_requests()) out.push_back(c.name);
    return out;
  }

  // A progress report as the upload made it, with the number of upload
  // requests the server had seen by then.
  struct Report {
    std::uint64_t sent = 0;
    Announced sending_to;
    std::size_t seen = 0;
  };
  api::UploadProgress reports_into(std::vector<Report>& reports) {
    return [this, &reports](std::uint64_t sent, std::uint64_t, Announced sending_to) {
      reports.push_back({sent, sending_to, upload_requests().size()});
    };
  }

  // Every chunk and completion the server saw after a report was the one the
  // latest report before it announced: a chunk from that report's count to
  // its chunk end, or the completion when it named no chunk. A request that
  // asks the count announces nothing and is passed over.
  void expect_reports_announce_what_goes_out(const std::vector<Report>& reports) {
    const std::vector<Call> calls = upload_requests();
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const Call& call = calls[k];
      if (call.name.starts_with("count@")) continue;
      const Report* latest = nullptr;
      for (const Report& r : reports)
        if (r.seen <= k) latest = &r;
      if (latest == nullptr) continue;  // the first chunk of a new upload: the queue noted it
      SCOPED_TRACE(fmt::format("{} after the report of {}", call.name, latest->sent));
      if (latest->sending_to) {
        EXPECT_EQ(call.name.substr(0, call.name.find('&')), fmt::format("chunk@{}", latest->sent));
        EXPECT_EQ(latest->sent + call.body, *latest->sending_to);
      } else {
        EXPECT_TRUE(call.name.starts_with("complete"));
      }
    }
  }

  std::string served_movie(const std::string& video_file) {
    auto movies = api::get_json<std::vector<api::MovieEntry>>(session_, "/api/movies");
    EXPECT_TRUE(movies);
    for (const api::MovieEntry& m : *movies) {
      if (m.video_file == video_file) return media_bytes(api::media_url(session_, api::movie_video_path(m)));
    }
    ADD_FAILURE() << video_file << " is not listed";
    return {};
  }

  fs::path dir_;
};

TEST_F(Uploads, SendsEightMiBChunksThenCompletes) {
  const std::string content = pattern_bytes(20'000'000, 7);
  const std::string name = "Deep Field (2021).mkv";
  std::vector<std::tuple<std::uint64_t, std::uint64_t, Announced>> progress;
  auto result = api::send_upload_chunks(
      session_, {write_file("a.mkv", content), name, false, 0},
      [&](std::uint64_t s, std::uint64_t l, Announced to) { progress.emplace_back(s, l, to); });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(upload_calls(),
            (std::vector<std::string>{"chunk@0&restart=1", "chunk@8388608", "chunk@16777216", "complete"}));
  // Each report names the chunk that follows it; the last one, none.
  EXPECT_EQ(progress, (std::vector<std::tuple<std::uint64_t, std::uint64_t, Announced>>{
                          {8388608, 20'000'000, 16777216},
                          {16777216, 20'000'000, 20'000'000},
                          {20'000'000, 20'000'000, std::nullopt}}));
  EXPECT_TRUE(served_movie(name) == content);
}

// On a slow uplink an 8 MiB chunk takes about a minute to go out: only the
// whole call (120 s) limits that, not the limits on the request head.
using SlowUplink = Uploads;

TEST_F(SlowUplink, AnEightMiBChunkGoesOutAt150000BytesASecond) {
  auto link = api::testkit::SlowLink::start({server_->port(), 150'000, 0, std::nullopt});
  ASSERT_TRUE(link) << link.error().text();
  const std::string content = pattern_bytes(8'388'608, 17);
  const std::string name = "Slow Boat (2016).mkv";
  auto result = api::send_upload_chunks({link->base_url(), session_.auth}, {write_file("slow.mkv", content), name},
                                        nullptr);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(upload_calls(), (std::vector<std::string>{"chunk@0&restart=1", "complete"}));
  EXPECT_TRUE(served_movie(name) == content);
}

// Going on from the bytes the upload recorded is no choice to replace a filed
// title: only the person's force flag asks for that.
TEST_F(Uploads, ResumesFromTheBytesItRecordedAndCompletesWithoutForce) {
  const std::string content = pattern_bytes(10'500'000, 9);
  const std::string name = "Second Wind (2019).mkv";
  for (std::uint64_t off : {0u, 8'388'608u}) {
    auto sent = api::post_bytes(session_,
                                fmt::format("/api/uploads/chunk?filename=Second+Wind+%282019%29.mkv&offset={}", off),
                                std::string_view(content).substr(off, std::min<std::uint64_t>(8'388'608, 10'000'000 - off)));
    ASSERT_TRUE(sent && sent->status == 200) << (sent ? sent->text : sent.error().text());
  }
  ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
  std::vector<std::uint64_t> progress;
  auto result = api::send_upload_chunks(session_, {write_file("b.mkv", content), name, false, 10'000'000},
                                        [&](std::uint64_t s, std::uint64_t, Announced) { progress.push_back(s); });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{10'000'000, 10'500'000}));
  EXPECT_EQ(upload_calls(), (std::vector<std::string>{"chunk@10000000", "complete"}));
  EXPECT_TRUE(served_movie(name) == content);
}

// A run killed while sending a filed file again leaves the queue saying "all
// sent" with only the first chunk on the server: completing then would file a
// cut copy. The resumed upload asks the server's count first; a count other
// than the recorded one starts the file again.
TEST_F(Uploads, AResumedUploadWithNothingLeftAsksTheServersCountFirst) {
  const std::string content = pattern_bytes(10'500'000, 13);
  const std::string name = "Cut Short (2017).mkv";
  auto first = api::post_bytes(session_, "/api/uploads/chunk?filename=Cut+Short+%282017%29.mkv&offset=0",
                               std::string_view(content).substr(0, 8'388'608));
  ASSERT_TRUE(first && first->status == 200) << (first ? first->text : first.error().text());
  ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
  auto result =
      api::send_upload_chunks(session_, {write_file("c.mkv", content), name, false, 10'500'000, true}, nullptr);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(upload_calls(),
            (std::vector<std::string>{"count@10500000", "chunk@0&restart=1", "chunk@8388608", "complete"}));
  EXPECT_TRUE(served_movie(name) == content);
}

// What the server holds under the name is gone on from only when it is this
// file's own: the count its upload confirmed, or, after a try that stopped
// inside the chunk it was sending from a confirmed count, a count strictly
// inside that chunk (the part of it the server kept). Another file's partial,
// a count at or past the cut chunk's end or below the confirmed count, a count
// met by an upload with nothing confirmed, a chunk end no upload could have
// noted, and a file whose length changed start the file again, replacing what
// the server held. A resume never forces the replacement of a filed title.
TEST_F(Uploads, WhatTheServerHoldsIsGoneOnFromOnlyWhenItIsThisFilesOwn) {
  constexpr std::uint64_t chunk = 8'388'608;
  constexpr std::uint64_t size = 20'000'000;
  const std::string other = pattern_bytes(3 * chunk, 31);
  const std::vector<std::string> from_the_start = {"chunk@0&restart=1", "chunk@8388608", "chunk@16777216",
                                                   "complete"};
  const std::vector<std::string> asked_then_from_the_start = {"count@8388608", "chunk@0&restart=1", "chunk@8388608",
                                                              "chunk@16777216", "complete"};
  const std::vector<std::uint64_t> confirmed_then_from_the_start = {8388608, 0, 8388608, 16777216, size};
  struct Case {
    const char* what;
    std::string name;
    unsigned seed;      // of the file's bytes
    bool own;           // the server holds the first `held` bytes of this file, else of the other one
    std::uint64_t held;
    api::UploadRequest request;  // without its path, name and force flag
    std::vector<std::string> calls;
    std::vector<std::uint64_t> progress;
    bool files;  // false: the title is filed already, and stays as it was
  };
  const Case cases[] = {
      {"a new upload over another file's partial", "Same Name (2020).mkv", 37, false, 2 * chunk, {},
       from_the_start, {8388608, 16777216, size}, true},
      {"a resumed one that recorded 8 MiB, over another file's partial", "Same Name (2020).mkv", 41, false,
       2 * chunk, {"", "", false, chunk, true},
       asked_then_from_the_start, confirmed_then_from_the_start, false},
      {"a retry after a cut inside its second chunk", "Cut Second (2021).mkv", 47, true, 10'000'000,
       {"", "", false, chunk, true, 2 * chunk, size},
       {"count@8388608", "chunk@10000000", "chunk@18388608", "complete"},
       {8388608, 10'000'000, 18'388'608, size}, true},
      {"a retry after a cut, over another file's partial ending where the cut chunk would", "Cut End (2022).mkv", 67,
       false, 2 * chunk, {"", "", false, chunk, true, 2 * chunk, size},
       asked_then_from_the_start, confirmed_then_from_the_start, true},
      {"a retry after a cut, over another file's partial past that chunk", "Cut Past (2022).mkv", 53, false,
       2 * chunk + 1'000'000, {"", "", false, chunk, true, 2 * chunk, size},
       asked_then_from_the_start, confirmed_then_from_the_start, true},
      {"a retry after a cut, over another file's partial below the confirmed count", "Cut Below (2022).mkv", 59,
       false, 3'000'000, {"", "", false, chunk, true, 2 * chunk, size},
       asked_then_from_the_start, confirmed_then_from_the_start, true},
      {"a chunk end more than a chunk past the confirmed count, over another file's partial inside that chunk",
       "Far End (2022).mkv", 71, false, 12'000'000, {"", "", false, chunk, true, std::numeric_limits<std::uint64_t>::max(), size},
       asked_then_from_the_start, confirmed_then_from_the_start, true},
      // The chunk's end is noted before the chunk goes out: nothing confirmed, nothing the server holds is known
      // to be this file's, its own first bytes or another file's.
      {"a retry after a cut inside its first chunk", "Cut First (2021).mkv", 43, true, 3'000'000,
       {"", "", false, 0, true, chunk, size}, from_the_start, {8388608, 16777216, size}, true},
      {"a retry of a first try that never reached the server, over another file's partial", "Never Reached (2021).mkv",
       73, false, 5'000'000, {"", "", false, 0, true, chunk, size}, from_the_start, {8388608, 16777216, size}, true},
      {"a try of an upload that never sent a chunk, over a partial", "Never Sent (2015).mkv", 61, true, 3'000'000,
       {"", "", false, 0, true}, from_the_start, {8388608, 16777216, size}, true},
      // Another length is another version of the file: the old one's bytes are not gone on from.
      {"a queued file that grew, over the old version's first chunk", "Grown (2023).mkv", 79, false, chunk,
       {"", "", false, chunk, true, 2 * chunk, 15'000'000}, from_the_start, {0, 8388608, 16777216, size}, true},
      {"a queued file that shrank, over the old version's first chunk", "Shrunk (2023).mkv", 83, false, chunk,
       {"", "", false, chunk, true, 2 * chunk, 25'000'000}, from_the_start, {0, 8388608, 16777216, size}, true},
  };
  std::string first_filed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content = pattern_bytes(size, c.seed);
    const std::string held = (c.own ? content : other).substr(0, c.held);
    const std::string path = "/api/uploads/chunk?filename=" + encoding::url::encode_query_component(c.name);
    for (std::uint64_t off = 0; off < held.size(); off += chunk) {
      auto sent = api::post_bytes(session_, fmt::format("{}&offset={}{}", path, off, off == 0 ? "&restart=1" : ""),
                                  std::string_view(held).substr(off, chunk));
      ASSERT_TRUE(sent && sent->status == 200) << (sent ? sent->text : sent.error().text());
    }
    ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
    api::UploadRequest request = c.request;
    request.path = write_file("same.mkv", content);
    request.filename = c.name;
    std::vector<Report> reports;
    auto result = api::send_upload_chunks(session_, request, reports_into(reports));
    std::vector<std::uint64_t> progress;
    for (const Report& r : reports) progress.push_back(r.sent);
    if (c.files) {
      ASSERT_TRUE(result) << result.error().text();
    } else {
      // The title is filed by now: without the person's force flag it stays as it is.
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().text().starts_with("HTTP 409: ")) << result.error().text();
    }
    EXPECT_EQ(upload_calls(), c.calls);
    EXPECT_EQ(progress, c.progress);
    expect_reports_announce_what_goes_out(reports);
    const std::string filed = served_movie(c.name);
    if (first_filed.empty()) first_filed = filed;
    EXPECT_TRUE(filed == (c.files ? content : first_filed)) << "the filed file is not the one uploaded under the name";
  }
}

// Bytes of an earlier try can still be on their way after the count was
// asked (a killed client's line delivers what it holds): a later reply with
// another count than the one confirmed starts the file again.
TEST_F(Uploads, ALaterReplyWithAnotherCountStartsTheFileAgain) {
  const std::string content = pattern_bytes(10'500'000, 23);
  const std::string name = "Late Bytes (2014).mkv";
  auto first = api::post_bytes(session_, "/api/uploads/chunk?filename=Late+Bytes+%282014%29.mkv&offset=0",
                               std::string_view(content).substr(0, 1'000'000));
  ASSERT_TRUE(first && first->status == 200) << (first ? first->text : first.error().text());
  ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
  // The count is answered as it is; the chunk after it hears of 5,000,000 bytes.
  fault(R"([{"path":"/api/uploads/chunk","query_regex":"offset=1000000","times":1,"delay_ms":1},
            {"path":"/api/uploads/chunk","query_regex":"offset=1000000","times":1,"status":409,"body":"5000000"}])");
  auto result =
      api::send_upload_chunks(session_, {write_file("l.mkv", content), name, false, 1'000'000, true}, nullptr);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(upload_calls(), (std::vector<std::string>{"count@1000000", "chunk@1000000", "chunk@0&restart=1",
                                                      "chunk@8388608", "complete"}));
  EXPECT_TRUE(served_movie(name) == content);
}

TEST_F(Uploads, AServerThatLostBytesGetsTheFileAgainFromTheStart) {
  const std::string content = pattern_bytes(9'000'000, 11);
  const std::string name = "Low Tide (2018).mkv";
  // The first chunk is acknowledged but not kept: the second gets the server's
  // real count (0) back and the client sends everything again.
  fault(R"({"method":"POST","path":"/api/uploads/chunk","status":200,"body":"ok"})");
  std::vector<Report> reports;
  auto result = api::send_upload_chunks(session_, {write_file("c.mkv", content), name, false, 0}, reports_into(reports));
  ASSERT_TRUE(result) << result.error().text();
  std::vector<std::uint64_t> progress;
  for (const Report& r : reports) progress.push_back(r.sent);
  expect_reports_announce_what_goes_out(reports);
  EXPECT_EQ(upload_calls(), (std::vector<std::string>{"chunk@0&restart=1", "chunk@8388608", "chunk@0&restart=1",
                                                      "chunk@8388608", "complete"}));
  // Back to nothing confirmed once the server's bytes no longer count.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{8388608, 0, 8388608, 9'000'000}));
  EXPECT_TRUE(served_movie(name) == content);
}

TEST_F(Uploads, AServerThatKeepsRewindingEndsTheUpload) {
  const std::string content = pattern_bytes(9'000'000, 13);
  // The first chunk is always acknowledged and never kept, so every second
  // chunk is answered with 409 and offset 0: accept, rewind, accept, rewind…
  fault(R"js({"method":"POST","path":"/api/uploads/chunk","query_regex":"(^|&)offset=0(&|$)","status":200,
              "body":"ok","times":20})js");
  auto result = api::send_upload_chunks(session_, {write_file("r.mkv", content), "Rewound (2019).mkv", false, 0},
                                        nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "upload resync failed: 0");
  std::vector<std::string> calls;
  for (int i = 0; i < 8; ++i) calls.insert(calls.end(), {"chunk@0&restart=1", "chunk@8388608"});
  EXPECT_EQ(upload_calls(), calls);
}

TEST_F(Uploads, RefusalsEndTheUploadWithTheirTexts) {
  const std::string path = write_file("d.mkv", pattern_bytes(1000, 3));
  std::string long_body(300, 'e');
  struct Case {
    std::string rule;
    std::string text;
    std::vector<std::string> calls;
  } cases[] = {
      {R"("status":409,"body":" nope\nat all\n")", "upload resync failed:  nope at all ", {"chunk@0&restart=1"}},
      // A server that keeps its bytes under the name when asked to start again.
      {R"("status":409,"body":"99999")", "server has more of the file than was sent; restart the upload",
       {"chunk@0&restart=1"}},
      {R"("status":409,"body":"{offset}","times":4)",
       "upload resync failed: 0",
       {"chunk@0&restart=1", "chunk@0&restart=1", "chunk@0&restart=1"}},
      {R"("status":500,"body":")" + long_body + "\"", "HTTP 500: " + std::string(199, 'e') + "\u2026",
       {"chunk@0&restart=1"}},
  };
  for (const Case& c : cases) {
    no_faults();
    ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
    fault(R"({"method":"POST","path":"/api/uploads/chunk",)" + c.rule + "}");
    auto result = api::send_upload_chunks(session_, {path, "Odd One (2000).mkv", false, 0}, nullptr);
    ASSERT_FALSE(result) << c.rule;
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_EQ(upload_calls(), c.calls) << c.rule;
  }
}

// Only a chunk whose connection failed once some of it had gone out says
// that the connection was lost: what reached the server is not known. A
// refused chunk, the request that asks the server's count and the completing
// request keep the transport's own text. Each goes out once: one the server
// drops after reading it is not sent again, though an idle connection to the
// server waits in the pool.
TEST_F(Uploads, OnlyAChunkCutOnItsWaySaysTheConnectionWasLost) {
  const std::string content = pattern_bytes(2'000'000, 19);
  const std::string dead = fmt::format("http://127.0.0.1:{}", testkit::free_ports(1).at(0));
  enum class Via { server, dead_port, line_cut_in_the_body, line_cut_in_the_head };
  struct Case {
    const char* what;
    Via via;
    bool resumed;                    // 1,000,000 bytes confirmed before: the count is asked first
    const char* dropped;             // the path whose first request the server drops once read, or none
    std::vector<std::string> calls;  // what the server saw, when it was reached
    bool lost;
  };
  const Case cases[] = {
      {"a chunk whose connection is refused", Via::dead_port, false, nullptr, {}, false},
      {"the count asked on a refused connection", Via::dead_port, true, nullptr, {}, false},
      {"the count asked on a line that drops inside its head", Via::line_cut_in_the_head, true, nullptr, {}, false},
      {"the completion, dropped by the server", Via::server, false, "/api/uploads/complete",
       {"chunk@0&restart=1", "complete"}, false},
      {"a chunk cut by the line inside its body", Via::line_cut_in_the_body, false, nullptr, {}, true},
      {"a chunk the server drops once it has read it", Via::server, false, "/api/uploads/chunk",
       {"chunk@0&restart=1"}, true},
  };
  unsigned n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    no_faults();
    if (c.dropped != nullptr) fault(fmt::format(R"({{"path":"{}","drop":true}})", c.dropped));
    std::optional<api::testkit::SlowLink> link;
    std::string base = c.via == Via::dead_port ? dead : server_->base_url();
    if (c.via == Via::line_cut_in_the_body || c.via == Via::line_cut_in_the_head) {
      // A request head with its token is some hundreds of bytes.
      const std::uint64_t cut = c.via == Via::line_cut_in_the_head ? 60 : 1'000'000;
      auto started = api::testkit::SlowLink::start({server_->port(), 0, 0, cut});
      ASSERT_TRUE(started) << started.error().text();
      link.emplace(std::move(*started));
      base = link->base_url();
    }
    const std::string name = fmt::format("Cut {} (2010).mkv", ++n);
    if (c.resumed) {
      auto sent = api::post_bytes(session_, "/api/uploads/chunk?filename=" + encoding::url::encode_query_component(name) +
                                                "&offset=0&restart=1",
                                  std::string_view(content).substr(0, 1'000'000));
      ASSERT_TRUE(sent && sent->status == 200) << (sent ? sent->text : sent.error().text());
    }
    // A GET leaves its connection to the server idle in the pool.
    auto me = api::get_json<api::MeResponse>(session_, "/api/me");
    ASSERT_TRUE(me) << me.error().text();
    ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
    api::UploadRequest request{write_file("cut.mkv", content), name};
    if (c.resumed) {
      request.sent = 1'000'000;
      request.resumed = true;
    }
    auto result = api::send_upload_chunks({base, session_.auth}, request, nullptr);
    ASSERT_FALSE(result);
    const std::string& text = result.error().text();
    if (c.lost) {
      EXPECT_TRUE(text.starts_with("connection lost: request failed: ")) << text;
    } else {
      EXPECT_TRUE(text.starts_with("request failed: ")) << text;
    }
    if (c.via == Via::server) {
      EXPECT_EQ(upload_calls(), c.calls);
    }
  }
  no_faults();
}

TEST_F(Uploads, LocalProblemsAndEdgesOfTheOffset) {
  auto empty = api::send_upload_chunks(session_, {write_file("e.mkv", ""), "E.mkv", false, 0}, nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "empty file");
  std::string missing_path = (dir_ / "missing.mkv").string();
  auto missing = api::send_upload_chunks(session_, {missing_path, "M.mkv", false, 0}, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "cannot open " + missing_path + ": No such file or directory");
  EXPECT_TRUE(upload_calls().empty());

  // More recorded as sent than the file holds: those bytes were another
  // file's, and this one goes from its start.
  std::vector<std::uint64_t> progress;
  (void)api::send_upload_chunks(session_, {write_file("f.mkv", "12345"), "F (2001).mkv", false, 99},
                                [&](std::uint64_t s, std::uint64_t, Announced) { progress.push_back(s); });
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(upload_calls(), (std::vector<std::string>{"chunk@0&restart=1", "complete"}));
}

TEST_F(Uploads, CancelStopsBeforeTheNextRequest) {
  std::atomic<bool> cancel = false;
  auto result = api::send_upload_chunks(
      session_, {write_file("g.mkv", pattern_bytes(9'000'000, 5)), "G (2002).mkv", false, 0},
      [&](std::uint64_t, std::uint64_t, Announced) { cancel = true; }, &cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "upload cancelled");
  EXPECT_EQ(upload_calls(), (std::vector<std::string>{"chunk@0&restart=1"}));
}

using BulkSync = api::testkit::ClientTest;

TEST_F(BulkSync, EventStreamLinesBecomeEvents) {
  struct Case {
    std::vector<std::string> parts;
    std::vector<std::pair<std::string, std::string>> events;  // name, value as written
  } cases[] = {
      {{"event: progress\ndata: {\"done\": 1}\n\n", "data: {\"done\": 2}\n"},
       {{"progress", R"({"done":1})"}, {"", R"({"done":2})"}}},
      {{"event: step\ndata: not json\ndata:{\"x\":1}\ndata: \n", ": comment\nid: 4\nretry: 10\nevent:x\n"},
       {{"step", R"("not json")"}, {"step", R"("")"}}},
      {{"event: a\r\ndata: 1\r\n\r\n", "data: [1,", "2]\r\ndata: 3"}, {{"a", "1"}, {"", "[1,2]"}, {"", "3"}}},
  };
  for (const Case& c : cases) {
    std::string parts = "[";
    for (const std::string& p : c.parts) parts += (parts.size() > 1 ? "," : "") + json_text(p);
    parts += "]";
    fault(R"({"method":"POST","path":"/api/discover/bulk-sync","status":200,"content_type":"text/event-stream","parts":)" +
          parts + "}");
    std::vector<std::pair<std::string, std::string>> got;
    auto result = api::read_bulk_sync_events(session_, api::BulkSyncRequest{"movie", 2020, std::nullopt},
                                             [&](const std::string& name, api::JsonValue value) {
                                               got.emplace_back(name, to_text(value));
                                               return true;
                                             });
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(got, c.events) << parts;
  }
}

TEST_F(BulkSync, ALongRefusalIsCutInItsText) {
  client_cuts_replies_ = true;
  fault(R"({"method":"POST","path":"/api/discover/bulk-sync","status":500,"body_size":10485760})");
  auto refused = api::read_bulk_sync_events(session_, {"movie", 2020, std::nullopt},
                                            [](const std::string&, api::JsonValue) { return true; });
  ASSERT_FALSE(refused);
  // Compared in part so that a failure does not print megabytes.
  EXPECT_EQ(refused.error().text().substr(0, 300), "HTTP 500: " + std::string(199, 'x') + "\u2026");
}

// A line that never ends stops the stream at the line limit instead of
// filling memory.
TEST(BulkSyncLines, ALineWithoutEndEndsTheStream) {
  constexpr std::size_t sent_without_newline = 2 << 20;
  ::testkit::RawServer server([&](::testkit::RawServer& s, int fd) {
    if (!s.send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n")) return;
    const std::string block(1 << 16, 'z');
    for (std::size_t n = 0; n < sent_without_newline && s.send(fd, block); n += block.size()) {
    }
  });
  int events = 0;
  auto result = api::read_bulk_sync_events({server.url(""), "Bearer t"}, {"movie", 2020, std::nullopt},
                                           [&](const std::string&, api::JsonValue) { return ++events > 0; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "stream read failed: sync stream: line too long");
  EXPECT_EQ(events, 1);
}

TEST_F(BulkSync, RefusalsBrokenStreamsAndAGoneListener) {
  fault(R"({"method":"POST","path":"/api/discover/bulk-sync","status":403,"body":"  forbidden \n"})");
  auto refused = api::read_bulk_sync_events(session_, {"movie", 2020, std::nullopt},
                                            [](const std::string&, api::JsonValue) { return true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "HTTP 403: forbidden");
  no_faults();
  fault(R"({"method":"POST","path":"/api/discover/bulk-sync","status":403,"body":"not\nnow\n"})");
  auto two_lines = api::read_bulk_sync_events(session_, {"movie", 2020, std::nullopt},
                                              [](const std::string&, api::JsonValue) { return true; });
  ASSERT_FALSE(two_lines);
  EXPECT_EQ(two_lines.error().text(), "HTTP 403: not now");

  fault(R"({"method":"POST","path":"/api/discover/bulk-sync","status":200,"body_b64":"ZGF0YTogMQpkYXRhOiD/Cg=="})");
  auto broken = api::read_bulk_sync_events(session_, {"movie", 2020, std::nullopt},
                                           [](const std::string&, api::JsonValue) { return true; });
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("stream read failed: ")) << broken.error().text();

  client_cuts_replies_ = true;
  int seen = 0;
  auto gone = api::read_bulk_sync_events(session_, {"movie", 2020, std::nullopt},
                                         [&](const std::string&, api::JsonValue) { return ++seen < 2; });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "app channel closed");
  EXPECT_EQ(seen, 2);

  api::ServerAuth nowhere{"http://127.0.0.1:1", session_.auth};
  auto none = api::read_bulk_sync_events(nowhere, {"movie", 2020, std::nullopt},
                                         [](const std::string&, api::JsonValue) { return true; });
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text().starts_with("request failed: ")) << none.error().text();
}

}  // namespace upload_and_events_test
