// Word sync: the alignment job's rules over given inputs, its slot and events,
// the App's glue, and a whole run against the stand-in server with a test
// speech model served from a local model hub.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/records.hpp"
#include "api/align/align.hpp"
#include "api/client/requests.hpp"
#include "api/read_json.hpp"
#include "app/app.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "media/audio/peaks.hpp"
#include "state/music.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/speech_model.hpp"
#include "app/playback/lyrics_panel.hpp"
#include "app/tests/model_hub.hpp"
#include "app/tests/server_fixture.hpp"
#include "views/tests/tree.hpp"

namespace word_sync_test {

namespace {

// The instant `seconds` after the clock's origin.
base::Instant at(double seconds) { return base::Instant::from_seconds(seconds); }

namespace fs = std::filesystem;
namespace align = api::align;
using app::App;
using app::AppEvent;
using state::align::AlignLine;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A temporary HOME for one test and a model hub where nothing listens (a job
// that reaches it fails at once); the environment comes back afterwards.
class HomeEnv {
public:
  fs::path home() const { return home_.path(); }
  fs::path word_times() const { return home() / ".zuv" / "word-times"; }

private:
  testkit::TempHome home_ = testkit::TempHome::create("zuvfe-wordsync").value();
  testkit::ScopedEnv hub_{"ZUV_MODEL_HUB", "http://127.0.0.1:1"};
  testkit::ScopedEnv repo_{"ZUV_MODEL_REPO", "test/models"};
};

// A session whose events land in a job owner the test reads.
app::Session test_session(app::Jobs& jobs, const std::string& base_url = "http://127.0.0.1:1") {
  auto s = app::Session::detached(jobs);
  s.base_url = base_url;
  s.auth = "Bearer none";
  return s;
}

std::vector<AppEvent> drain(const app::Session& s) {
  std::vector<AppEvent> out;
  while (auto e = s.jobs->take()) out.push_back(std::move(*e));
  return out;
}

std::vector<AlignLine> three_lines() {
  return {{{"one", "two", "three", "four"}, 500}, {{"five", "six", "seven", "eight"}, 2940},
          {{"we", "are", "counting", "home"}, 5690}};
}

std::string error_of(const app::Outcome<api::WordTimesTable>& r) { return r ? "(table)" : r.error().text(); }

TEST(AlignJob, FailuresBeforeAnyWorkCarryTheirTexts) {
  HomeEnv env;
  app::Jobs jobs;
  auto s = test_session(jobs);
  struct Case {
    const char* name;
    align::AlignJob job;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"over the cap", {900001, "a.ogg", three_lines(), std::nullopt, 7}, "track exceeds the 15 min alignment cap"},
      {"line past the end", {1000, "a.ogg", three_lines(), align::Redo{{{}, {}, {}}, 3}, 7},
       "line 3 is out of range for 3 lines"},
      {"table of another size", {1000, "a.ogg", three_lines(), align::Redo{{{}, {}}, 1}, 7},
       "line 1 is out of range for 3 lines"},
      // At exactly the cap the job goes on and stops at the unreachable hub.
      {"at the cap", {900000, "a.ogg", three_lines(), std::nullopt, 7}, "model download failed: http error: "},
  };
  for (const auto& c : cases) {
    auto r = align::run_job(s, c.job);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
  }
  EXPECT_FALSE(fs::exists(env.word_times() / "7.json"));

  ::unsetenv("HOME");
  drain(s);
  EXPECT_EQ(error_of(align::run_job(s, {std::nullopt, "a.ogg", three_lines(), std::nullopt, 7})), "HOME is not set");
  EXPECT_TRUE(drain(s).empty()) << "no stage is posted without HOME";
}

TEST(AlignJob, CacheIsTrustedOnlyForItsOwnSourceServerAndLineCount) {
  HomeEnv env;
  app::Jobs jobs;
  auto s = test_session(jobs, "http://127.0.0.1:1");
  const fs::path file = env.word_times() / "7.json";
  // A hit: no length cap, no model, no stage; the same times come back.
  spit(file, R"({"source":"whisper-base-v3","times":[[500,900],[2940],[5690,6000]],"server":"http://127.0.0.1:1"})");
  auto hit = align::run_job(s, {1'000'000, "a.ogg", three_lines(), std::nullopt, 7});
  ASSERT_TRUE(hit) << hit.error().text();
  EXPECT_EQ(*hit, (api::WordTimesTable{{500, 900}, {2940}, {5690, 6000}}));
  EXPECT_TRUE(drain(s).empty());

  // Another source, another number of lines, another server's track 7, or times that name no
  // server are recomputed; the failed job leaves the file alone.
  for (const std::string body : {R"({"source":"manual-v1","times":[[1],[2],[3]],"server":"http://127.0.0.1:1"})",
                                 R"({"source":"whisper-base-v3","times":[[1],[2]],"server":"http://127.0.0.1:1"})",
                                 R"({"source":"whisper-base-v3","times":[[1],[2],[3]],"server":"http://127.0.0.1:2"})",
                                 R"({"source":"whisper-base-v3","times":[[1],[2],[3]]})", "not json"}) {
    spit(file, body);
    auto r = align::run_job(s, {1000, "a.ogg", three_lines(), std::nullopt, 7});
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().text().starts_with("model download failed: ")) << r.error().text();
    EXPECT_EQ(slurp(file), body);
  }
}

// A reset of a track's times forgets this server's saved times, or times that
// name none; another server's track of the same id keeps its own.
TEST(AlignJob, AResetForgetsOnlyThisServersSavedTimes) {
  HomeEnv env;
  const fs::path file = env.word_times() / "7.json";
  struct Case {
    const char* name;
    std::string body;
    bool kept;
  };
  const Case cases[] = {
      {"this server's", R"({"source":"whisper-base-v3","times":[[1]],"server":"http://127.0.0.1:1"})", false},
      {"another server's", R"({"source":"whisper-base-v3","times":[[1]],"server":"http://127.0.0.1:2"})", true},
      {"naming none", R"({"source":"whisper-base-v3","times":[[1]]})", false},
      {"unreadable", "not json", false},
  };
  for (const Case& c : cases) {
    spit(file, c.body);
    align::remove_cache(env.word_times(), 7, "http://127.0.0.1:1");
    EXPECT_EQ(fs::exists(file), c.kept) << c.name;
  }
}

TEST(AlignJob, ModelOutsideTheSizeWindowIsRefusedAndKept) {
  HomeEnv env;
  const fs::path model = env.home() / ".zuv" / "models" / "ggml-base.bin";
  for (const std::uint64_t size : {52428800ULL, 209715201ULL}) {
    fs::create_directories(model.parent_path());
    { std::ofstream(model, std::ios::binary | std::ios::trunc); }
    fs::resize_file(model, size);  // sparse: no disk space used
    auto r = align::whisper_model_path();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("model file is {} bytes; expected 104857600..=209715200", size));
    EXPECT_EQ(fs::file_size(model), size) << "the file stays for the user to remove";
  }
  fs::resize_file(model, 104857600);
  auto ok = align::whisper_model_path();
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, model);

  ::unsetenv("HOME");
  EXPECT_EQ(align::whisper_model_path().error().text(), "HOME is not set");
}

TEST(AlignJob, CacheFileIsCompactAndReplacedWhole) {
  HomeEnv env;
  ASSERT_TRUE(align::write_cache(env.word_times(), 42, {{1200, 1530}, {4020}, {}}, "http://127.0.0.1:8080"));
  EXPECT_EQ(slurp(env.word_times() / "42.json"),
            R"({"source":"whisper-base-v3","times":[[1200,1530],[4020],[]],"server":"http://127.0.0.1:8080"})");
  // Another server's times of the same track id replace them; the address is a JSON string.
  ASSERT_TRUE(align::write_cache(env.word_times(), 42, {{1}}, R"(https://media.example.org/a"b)"));
  EXPECT_EQ(slurp(env.word_times() / "42.json"),
            R"({"source":"whisper-base-v3","times":[[1]],"server":"https://media.example.org/a\"b"})");
  auto back = api::read_json<api::WordTimesCache>(slurp(env.word_times() / "42.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->server, std::optional<std::string>(R"(https://media.example.org/a"b)"));
  // Only the cache file is left: the temporary name was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.word_times()), fs::directory_iterator()), 1);

  spit(env.home() / "blocked", "a file where the folder should be");
  auto r = align::write_cache(env.home() / "blocked" / "word-times", 42, {{1}}, "http://127.0.0.1:8080");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cache dir: Not a directory");
}

TEST(AlignJob, StagesAndLabels) {
  using S = align::AlignStage;
  const std::vector<std::pair<S, std::string>> cases = {
      {{S::Queued}, "queued…"},
      {{S::DownloadingModel}, "downloading model…"},
      {{S::DownloadingTrack}, "downloading track…"},
      {{S::Decoding}, "decoding…"},
      {{S::Transcribing, 37}, "transcribing 37%"},
      {{S::Aligning}, "aligning words…"},
      {{S::Realigning, 2, 10}, "re-aligning line 2/10…"},
  };
  for (const auto& [stage, text] : cases) EXPECT_EQ(S::label(stage), text);
}

TEST(AlignJob, DecodeFileNamesAndResampling) {
  EXPECT_EQ(align::decode_extension("music/a.b/track"), "opus");
  EXPECT_EQ(align::decode_extension("song.FLAC"), "FLAC");
  EXPECT_EQ(align::decode_extension("song."), "");
  EXPECT_EQ(align::decode_extension("music/x/01 First Light.ogg"), "ogg");

  // Stereo 44.1 kHz, 10 s: 160000 samples; sample 1 lies at source position 2.75625.
  std::vector<float> stereo(441000 * 2);
  for (std::size_t f = 0; f < 441000; ++f) {
    stereo[2 * f] = static_cast<float>(f % 100) / 100.0f;
    stereo[2 * f + 1] = 0.0f;
  }
  auto out = align::to_mono_16k(stereo, 44100, 2);
  ASSERT_EQ(out.size(), 160000u);
  const float a = 0.02f / 2, b = 0.03f / 2;
  EXPECT_FLOAT_EQ(out[1], a + (b - a) * 0.75625f);
  EXPECT_EQ(align::to_mono_16k(std::vector<float>(480), 48000, 1).size(), 160u);
  const std::vector<float> same = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(align::to_mono_16k(same, 16000, 1), same);
}

// A table of weak lines for the refinement: line i has `words[i]` words and `matched[i]` matches.
TEST(AlignJob, RefinementTriesTheFirstTenWeakLinesAndKeepsOnlyBetterMatches) {
  app::Jobs jobs;
  auto s = test_session(jobs);
  align::AlignJob job;
  job.track_id = 9;
  for (int i = 0; i < 14; ++i)
    job.lines.push_back({{"alpha", "beta", "gamma", "delta"}, static_cast<std::uint64_t>(i) * 2000});
  job.lines[0].words = {"solo"};  // one word: never re-transcribed
  std::vector<std::size_t> matched(14, 0);
  matched[1] = 2;  // half matched: not weak
  matched[3] = 1;  // weak, and the window matches no more than before
  api::WordTimesTable table(14, std::vector<std::uint64_t>{1, 2, 3, 4});
  table[0] = {7};

  std::vector<std::size_t> tried;
  auto window = [&](std::size_t line) -> base::Result<std::vector<state::align::TranscriptWord>> {
    tried.push_back(line);
    if (line == 4) return base::fail("infer: Failed to run the encoder.");  // keeps its entry
    const auto t = static_cast<std::int64_t>(line) * 2000;
    if (line == 3) return std::vector<state::align::TranscriptWord>{{" alpha", t + 100}};
    return std::vector<state::align::TranscriptWord>{
        {" alpha", t + 100}, {" beta", t + 400}, {" gamma", t + 800}, {" delta", t + 1200}};
  };
  const std::vector<float> envelope(3000, 0.0f);
  align::refine_weak_lines(s, job, window, envelope, 28000, table, matched);

  EXPECT_EQ(tried, (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  auto events = drain(s);
  ASSERT_EQ(events.size(), 10u);
  for (std::size_t k = 0; k < 10; ++k) {
    auto* p = std::get_if<AppEvent::WordSyncProgress>(&events[k].value);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->track_id, 9);
    EXPECT_EQ(p->stage, align::AlignStage::Realigning);
    EXPECT_EQ(p->arg1, k + 1);
    EXPECT_EQ(p->arg2, 10);
  }
  EXPECT_EQ(table[2], (std::vector<std::uint64_t>{4100, 4400, 4800, 5200}));
  EXPECT_EQ(matched[2], 4u);
  EXPECT_EQ(table[3], (std::vector<std::uint64_t>{1, 2, 3, 4})) << "an equal count keeps the old times";
  EXPECT_EQ(table[4], (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(table[12], (std::vector<std::uint64_t>{1, 2, 3, 4})) << "beyond the first ten";
  EXPECT_EQ(table[0], (std::vector<std::uint64_t>{7}));
}

TEST(AlignJob, ReTimingOneLineKeepsItsLastWordsInsideTheLine) {
  std::vector<AlignLine> lines;
  for (int i = 0; i < 10; ++i) lines.push_back({{"a", "b", "c"}, static_cast<std::uint64_t>(i) * 3000});
  // Line 3's last word is never heard.
  const std::vector<state::align::TranscriptWord> words = {{" a", 9100}, {" b", 9600}};
  auto r = align::align_one_line(lines, 3, words, {}, 600000);
  ASSERT_EQ(r.times.size(), 1u);
  ASSERT_EQ(r.times[0].size(), 3u);
  EXPECT_LT(r.times[0][2], 12000u) << "placed before line 4 starts";
}

TEST(AlignSlot, ANewerJobReplacesTheWaitingOneAndAPoisonedSlotRefuses) {
  HomeEnv env;
  ::unsetenv("HOME");  // every job ends at once
  app::Jobs jobs;
  auto s = test_session(jobs);
  auto slot = std::make_shared<api::AlignJobSlot>();
  ASSERT_TRUE(align::submit_job(slot, {std::nullopt, "a.ogg", three_lines(), std::nullopt, 1}));
  ASSERT_TRUE(align::submit_job(slot, {std::nullopt, "b.ogg", three_lines(), align::Redo{{{}, {}, {}}, 2}, 2}));
  const base::CancelToken token;
  std::thread worker([s, slot, token] { align::align_track_words(s, slot, token); });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::optional<AppEvent> first;
  while (!first && std::chrono::steady_clock::now() < deadline) {
    first = s.jobs->take();
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(first);
  auto* done = std::get_if<AppEvent::WordSyncDone>(&first->value);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->track_id, 2);
  EXPECT_EQ(done->line, std::optional<std::uint64_t>(2));
  EXPECT_EQ(error_of(done->outcome), "HOME is not set");

  {
    std::lock_guard held(slot->lock);
    slot->poisoned = true;
  }
  slot->wake.notify_all();
  worker.join();  // the worker ends once it sees the poisoned slot
  EXPECT_FALSE(align::submit_job(slot, {}));
  EXPECT_FALSE(align::submit_job(nullptr, {}));
  EXPECT_FALSE(s.jobs->take()) << "the first job never ran";
}

// The App's side: progress follows one track, results land as word times with their toasts.
TEST(WordSyncEvents, ResultsProgressAndToasts) {
  App a = App::default_();
  auto last_toast = [&] { return a.toasts.toasts.empty() ? std::string() : a.toasts.toasts.back().text; };
  a.playback.music_queue = {{9, "Counting Home", "The Test Voices", "Spoken Words", 8000, "music/x.ogg"}};
  a.playback.word_sync_track = 9;
  a.playback.word_sync_progress = app::WordSyncProgress::queued;

  a.handle_event(AppEvent::WordSyncProgress{9, 4, 40, 0});
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::transcribing);
  EXPECT_EQ(a.playback.word_sync_args[0], 40);
  a.handle_event(AppEvent::WordSyncProgress{7, 5, 0, 0});
  EXPECT_EQ(a.playback.word_sync_track, 9) << "another track's progress is ignored";
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::transcribing);

  a.handle_event(AppEvent::WordSyncDone{std::nullopt, api::WordTimesTable{{1, 2}}, 9});
  EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::alignment);
  EXPECT_EQ(*a.playback.word_times.times, (api::WordTimesTable{{1, 2}}));
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::idle);
  EXPECT_EQ(last_toast(), "word sync ready");
  EXPECT_EQ(a.toasts.toasts.back().kind, app::ToastKind::Success);
  a.handle_event(AppEvent::WordSyncProgress{9, 4, 90, 0});
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::idle) << "a finished job cannot reopen the progress";

  // A one-line result is source 2; a later whole-track result does not replace it.
  a.handle_event(AppEvent::WordSyncDone{4, api::WordTimesTable{{5, 6}}, 9});
  EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::saved);
  EXPECT_EQ(last_toast(), "line 5 re-synced");
  a.handle_event(AppEvent::WordSyncDone{std::nullopt, api::WordTimesTable{{8, 8}}, 9});
  EXPECT_EQ(*a.playback.word_times.times, (api::WordTimesTable{{5, 6}}));
  EXPECT_EQ(last_toast(), "word sync ready");

  a.handle_event(AppEvent::WordSyncDone{std::nullopt, base::fail("model load: bad"), 9});
  EXPECT_EQ(a.playback.word_sync_track, 9);
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::failed);
  EXPECT_EQ(last_toast(), "word sync failed: model load: bad");
  EXPECT_EQ(a.toasts.toasts.back().kind, app::ToastKind::Error);
}

std::shared_ptr<const state::music::Lyrics> lyrics_of(std::vector<std::pair<std::uint64_t, std::string>> lines) {
  state::music::Lyrics l;
  for (auto& [t, text] : lines) l.lines.push_back({text, {}, t});
  return std::make_shared<const state::music::Lyrics>(std::move(l));
}

using view_tree::find_id;

bool has_text(const views::El& e, std::string_view text) {
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload); t && t->text == text) return true;
  if (const auto* kids = e.children_list())
    for (const auto& k : *kids)
      if (has_text(k, text)) return true;
  return false;
}

void set_lyrics(App& a, api::RecordId track, std::shared_ptr<const state::music::Lyrics> lyrics) {
  a.playback.lyrics.track_id = track;
  a.playback.lyrics.phase = app::TrackLyricsState::Phase::loaded;
  a.playback.lyrics.lyrics = std::move(lyrics);
}

TEST(WordSyncTick, SubmitsOncePerTrackAndRecordsARefusal) {
  App a = App::default_();
  a.playback.music_queue = {{5, "Counting Home", "The Test Voices", "Spoken Words", 8000, "music/x.ogg"}};
  a.playback.queue_index = 0;
  set_lyrics(a, 5, lyrics_of({{500, "one two"}, {2940, "three four"}}));

  // No session: the track is marked failed and not submitted again.
  a.tick(at(0.1));
  EXPECT_EQ(a.playback.word_sync_track, 5);
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::failed);

  a.begin_session(test_session(*a.jobs));
  a.session->align_slot = std::make_shared<api::AlignJobSlot>();
  a.tick(at(0.2));
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::failed);
  EXPECT_FALSE(a.session->align_slot->job);

  a.playback.word_sync_progress = app::WordSyncProgress::idle;
  a.tick(at(0.3));
  EXPECT_EQ(a.playback.word_sync_track, 5);
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::queued);
  ASSERT_TRUE(a.session->align_slot->job);
  const auto& job = *a.session->align_slot->job;
  EXPECT_EQ(job.track_id, 5);
  EXPECT_EQ(job.media_path, "music/x.ogg");
  EXPECT_EQ(job.duration_ms, std::optional<std::uint64_t>(8000));
  EXPECT_EQ(job.lines, (std::vector<AlignLine>{{{"one", "two"}, 500}, {{"three", "four"}, 2940}}));
  EXPECT_FALSE(job.redo);

  a.session->align_slot->job.reset();
  a.tick(at(0.4));
  EXPECT_FALSE(a.session->align_slot->job) << "a running job is not submitted again";

  // Lyrics of a track that is not the current entry start nothing.
  App b = App::default_();
  b.begin_session(test_session(*b.jobs));
  b.session->align_slot = std::make_shared<api::AlignJobSlot>();
  b.playback.music_queue = a.playback.music_queue;
  set_lyrics(b, 6, lyrics_of({{0, "x y"}}));
  b.tick(at(0.1));
  EXPECT_FALSE(b.session->align_slot->job);
  EXPECT_EQ(b.playback.word_sync_progress, app::WordSyncProgress::idle);
}

// Track A's alignment ends while B plays: B keeps its own lyrics, estimate, job and progress,
// and only A's cache file remembers A's result for when A plays again.
TEST(WordSyncEvents, ALateResultOfAnotherTrackChangesNothingOfThePlayingOne) {
  HomeEnv env;
  App a = App::default_();
  a.begin_session(test_session(*a.jobs));
  auto slot = a.session->align_slot = std::make_shared<api::AlignJobSlot>();
  a.playback.music_queue = {{5, "A", "Voices", "Words", 8000, "music/a.ogg"}, {6, "B", "Voices", "Words", 8000, "music/b.ogg"}};
  a.playback.queue_index = 0;
  // Switching tracks here fetches nothing: the test hands over what the fetches would bring.
  auto switch_to = [&](app::Index index) {
    auto session = a.session.take();
    a.update(app::Msg(app::PlaybackMsg(app::playback_msg::PlayQueueAt{index})));
    a.begin_session(std::move(*session));
  };
  auto toasts = [&] {
    std::vector<std::string> out;
    for (const auto& t : a.toasts.toasts) out.push_back(t.text);
    return out;
  };
  set_lyrics(a, 5, lyrics_of({{500, "one two"}, {2940, "three four"}}));
  a.tick(at(0.1));
  ASSERT_TRUE(slot->job);
  EXPECT_EQ(slot->job->track_id, 5);
  slot->job.reset();  // the worker took A's job
  a.handle_event(AppEvent::WordSyncProgress{5, 4, 30, 0});
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::transcribing);

  switch_to(1);
  a.handle_event(AppEvent::WordSyncProgress{5, 4, 80, 0});
  const api::WordTimesTable a_times{{500, 900}, {2940, 3300}};
  a.handle_event(AppEvent::WordSyncDone{std::nullopt, a_times, 5});
  EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::none) << "A's times are not B's";
  EXPECT_TRUE(toasts().empty());

  // B's lyrics and peaks: B's own estimate and B's own job.
  set_lyrics(a, 6, lyrics_of({{0, "five six seven"}}));
  media::audio::PeakEnvelope peaks;
  peaks.peaks.assign(80, {-0.5f, 0.5f});
  peaks.point_interval = media::audio::Duration::from_millis(100);
  peaks.decoded = media::audio::Duration::from_millis(8000);
  a.playback.track_peaks = {6, app::TrackPeaksState::Phase::loaded, std::make_shared<const media::audio::PeakEnvelope>(peaks), {}};
  a.tick(at(0.2));
  EXPECT_EQ(a.playback.word_times.track_id, 6);
  EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::estimate) << "the estimate from B's peaks";
  ASSERT_TRUE(slot->job);
  EXPECT_EQ(slot->job->track_id, 6);
  EXPECT_EQ(a.playback.word_sync_track, 6);
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::queued);
  slot->job.reset();

  // A late failure or progress of A leaves B's job followed and submitted once.
  a.handle_event(AppEvent::WordSyncDone{std::nullopt, base::fail("model load: bad"), 5});
  a.handle_event(AppEvent::WordSyncProgress{5, 5, 0, 0});
  a.handle_event(AppEvent::WordSyncProgress{6, 3, 0, 0});
  EXPECT_EQ(a.playback.word_sync_track, 6);
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::decoding);
  a.tick(at(0.3));
  EXPECT_FALSE(slot->job) << "B's job is not submitted twice";
  EXPECT_TRUE(toasts().empty()) << fmt::format("{}", fmt::join(toasts(), ", "));

  // A again: its job is answered from the cache file A's run wrote.
  ASSERT_TRUE(align::write_cache(env.word_times(), 5, a_times, a.session->base_url));
  switch_to(0);
  set_lyrics(a, 5, lyrics_of({{500, "one two"}, {2940, "three four"}}));
  a.tick(at(0.4));
  ASSERT_TRUE(slot->job);
  auto cached = align::run_job(*a.session, *slot->job);
  ASSERT_TRUE(cached) << cached.error().text();
  a.handle_event(AppEvent::WordSyncDone{std::nullopt, std::move(*cached), 5});
  EXPECT_EQ(a.playback.word_times.track_id, 5);
  EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::alignment);
  EXPECT_EQ(*a.playback.word_times.times, a_times);
  EXPECT_EQ(toasts(), std::vector<std::string>{"word sync ready"});
}

// --- The whole run --------------------------------------------------------------

// A skip from A to B before A's lyrics and peaks came: when they come late,
// they make no word times for B, and B's own lyrics and peaks then give B its
// own job and estimate. Saved times in A's reply are A's too.
TEST(WordSyncTick, TheLastTracksLateLyricsAndPeaksLeaveTheNextTrackItsOwnTimes) {
  HomeEnv env;
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "A's reply holds saved times" : "A's reply holds none");
    App a = App::default_();
    a.begin_session(test_session(*a.jobs));
    auto slot = a.session->align_slot = std::make_shared<api::AlignJobSlot>();
    a.playback.music_queue = {{5, "A", "Voices", "Words", 8000, "music/a.ogg"},
                              {6, "B", "Voices", "Words", 8000, "music/b.ogg"}};
    // The skip; the fetches it would start are handed over below.
    auto session = a.session.take();
    a.update(app::Msg(app::PlaybackMsg(app::playback_msg::PlayQueueAt{0})));
    a.update(app::Msg(app::PlaybackMsg(app::playback_msg::PlayQueueAt{1})));
    a.begin_session(std::move(*session));

    auto envelope = [] {
      media::audio::PeakEnvelope peaks;
      peaks.peaks.assign(80, {-0.5f, 0.5f});
      peaks.point_interval = media::audio::Duration::from_millis(100);
      peaks.decoded = media::audio::Duration::from_millis(8000);
      return std::make_shared<const media::audio::PeakEnvelope>(peaks);
    };
    std::optional<api::WordTimesTable> a_saved;
    if (saved) a_saved = api::WordTimesTable{{500, 900}};
    a.handle_event(AppEvent::Lyrics{std::optional(api::TrackLyrics{"", "[00:00.50]one two", false, a_saved}), 5});
    a.handle_event(AppEvent::TrackPeaks{envelope(), 5});
    a.tick(at(0.1));
    EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::none) << "A's lyrics made times while B plays";
    EXPECT_FALSE(slot->job) << "A's lyrics started a job while B plays";

    a.handle_event(AppEvent::Lyrics{std::optional(api::TrackLyrics{"", "[00:00.00]five six seven", false, {}}), 6});
    a.tick(at(0.2));
    ASSERT_TRUE(slot->job) << "B got no alignment job";
    EXPECT_EQ(slot->job->track_id, 6);
    EXPECT_EQ(a.playback.word_sync_track, 6);
    a.handle_event(AppEvent::TrackPeaks{envelope(), 6});
    a.tick(at(0.3));
    EXPECT_EQ(a.playback.word_times.track_id, 6);
    EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::estimate) << "B's estimate from B's peaks";
  }
}

fs::path test_model(const std::string& mode) {
  auto model = testkit::speech_test_model(mode);
  EXPECT_TRUE(model) << model.error().text();
  return model ? *model : fs::path();
}

using model_hub::ModelHub;

using server_test::tick_until;

// The demo track "Counting Home" and its line-timed lyrics.
struct DemoTrack {
  api::TrackEntry track;
  std::shared_ptr<const state::music::Lyrics> lyrics;
};
// The demo album "Spoken Words" of the server signed in to, with its tracks.
std::optional<api::AlbumDetail> demo_album(const App& a) {
  const auto server_auth = a.session->server();
  auto albums = api::get_json<std::vector<api::AlbumEntry>>(server_auth, "/api/albums");
  EXPECT_TRUE(albums) << albums.error().text();
  if (!albums) return std::nullopt;
  for (const auto& album : *albums)
    if (album.title == "Spoken Words")
      if (auto detail = api::get_json<api::AlbumDetail>(server_auth, fmt::format("/api/albums/{}", album.id)))
        return std::move(*detail);
  ADD_FAILURE() << "the demo library has \"Spoken Words\"";
  return std::nullopt;
}

// Signs in as the stand-in's administrator through the form; the demo album
// "Spoken Words" with its tracks, or none when that fails.
std::optional<api::AlbumDetail> sign_in_to_demo(App& a, base::Instant& clock, const std::string& server_url) {
  a.update(app::Msg(app::LoginMsg::Server{server_url}));
  a.update(app::Msg(app::LoginMsg::Username{"admin"}));
  a.update(app::Msg(app::LoginMsg::Password{"admin-pass"}));
  a.update(app::Msg(app::LoginMsg::Submit{}));
  EXPECT_TRUE(tick_until(a, clock, std::chrono::seconds(10), [&] { return a.session && a.is_admin == app::IsAdmin::yes; }));
  if (!a.session) return std::nullopt;
  EXPECT_TRUE(a.session->align_slot) << "a signed-in session has its alignment worker";
  return demo_album(a);
}

// The demo track "Counting Home" of the album queued alone, with its line-timed lyrics loaded.
DemoTrack queue_demo_track(App& a, const api::AlbumDetail& album) {
  DemoTrack out;
  const auto server_auth = a.session->server();
  for (const auto& t : album.tracks)
    if (t.title == "Counting Home") out.track = t;
  EXPECT_NE(out.track.id, 0) << "the demo library has \"Counting Home\"";
  auto reply = api::get_lyrics(server_auth, fmt::format("/api/tracks/{}/lyrics", out.track.id));
  EXPECT_TRUE(reply && *reply);
  if (!reply || !*reply) return out;
  EXPECT_FALSE((*reply)->word_times) << "the track starts without word times";
  out.lyrics = std::make_shared<const state::music::Lyrics>(state::music::lyrics_from_reply(**reply));
  EXPECT_EQ(out.lyrics->lines.size(), 3u);
  a.playback.music_queue = {{out.track.id, out.track.title, "The Test Voices", "Spoken Words", out.track.duration_ms,
                    out.track.media_path}};
  a.playback.queue_index = 0;
  set_lyrics(a, out.track.id, out.lyrics);
  return out;
}

// Signs in as the administrator through the form and queues the demo track
// "Counting Home" with its line-timed lyrics loaded, as music playback does.
DemoTrack start_demo_track(App& a, base::Instant& clock, const std::string& server_url) {
  const auto album = sign_in_to_demo(a, clock, server_url);
  if (!album) return {};
  return queue_demo_track(a, *album);
}

// Keeps the worker events away from the App's tick while it lives: the test hands
// each one to the App itself and notes the word-sync stages on the way, also those
// that last less than a frame.
class EventTap {
public:
  explicit EventTap(App& a)
      : app_(a), workers_(std::exchange(a.jobs, std::make_shared<app::Jobs>())) {}
  ~EventTap() {
    pump();
    std::swap(app_.jobs, workers_);
    while (auto e = workers_->take()) app_.handle_event(std::move(*e));  // posted on the UI thread meanwhile
  }
  void pump() {
    while (auto e = workers_->take()) {
      if (const auto* p = std::get_if<AppEvent::WordSyncProgress>(&e->value)) stages.push_back(*p);
      app_.handle_event(std::move(*e));
    }
  }
  std::vector<AppEvent::WordSyncProgress> stages;

private:
  App& app_;
  std::shared_ptr<app::Jobs> workers_;
};

TEST(WordSyncRun, AnAdminGetsWordTimesForADemoTrack) {
  HomeEnv env;
  auto server = api::testkit::DevServer::start({});
  ASSERT_TRUE(server) << server.error().text();
  ModelHub hub(test_model("window"));
  ::setenv("ZUV_MODEL_HUB", hub.base_url().c_str(), 1);

  App a = App::new_(false, false);
  base::Instant clock{};
  const DemoTrack demo = start_demo_track(a, clock, server->base_url());
  ASSERT_NE(demo.track.id, 0);
  ASSERT_TRUE(demo.lyrics);
  const api::TrackEntry& track = demo.track;
  const auto& lyrics = demo.lyrics;
  const auto server_auth = a.session->server();

  // Start: the job is queued, then reports its stages until "word sync ready".
  // The test model hears the first and last lines and mishears the second, which
  // is then re-transcribed on its own.
  std::vector<std::uint8_t> shown;
  EventTap tap(a);
  auto note = [&] {
    const auto stage = static_cast<std::uint8_t>(a.playback.word_sync_progress);
    if (shown.empty() || shown.back() != stage) shown.push_back(stage);
  };
  auto ready = [&] {
    note();  // what the tick left, before the events that came meanwhile
    tap.pump();
    note();
    for (const auto& t : a.toasts.toasts)
      if (t.text == "word sync ready" || t.text.starts_with("word sync failed")) return true;
    return false;
  };
  auto posted = [&] {
    std::string out;
    for (const auto& p : tap.stages) out += fmt::format(" {}/{}/{}", p.stage, p.arg1, p.arg2);
    return out;
  };
  ASSERT_TRUE(tick_until(a, clock, std::chrono::seconds(540), ready))
      << "shown: " << fmt::format("{}", fmt::join(shown, " ")) << "; posted:" << posted();
  ASSERT_EQ(a.toasts.toasts.back().text, "word sync ready");
  EXPECT_EQ(shown.front(), 0) << "queued";
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << fmt::format("{}", fmt::join(shown, " "));
  EXPECT_EQ(shown.back(), static_cast<std::uint8_t>(app::WordSyncProgress::idle));
  // Every stage the job posts, in order: the transcription's percent only at its end
  // (one 30 s window), then one attempt at the one weak line.
  EXPECT_EQ(posted(), " 1/0/0 2/0/0 3/0/0 4/100/0 5/0/0 6/1/1");
  for (const auto& p : tap.stages) EXPECT_EQ(p.track_id, track.id);

  // Word times for every lyric word, inside their lines.
  ASSERT_EQ(a.playback.word_times.track_id, track.id);
  ASSERT_EQ(a.playback.word_times.source, app::WordTimesSource::alignment);
  const api::WordTimesTable table = *a.playback.word_times.times;
  ASSERT_EQ(table.size(), lyrics->lines.size());
  const auto words = state::align::line_words(lyrics->lines);
  for (std::size_t i = 0; i < table.size(); ++i) {
    ASSERT_EQ(table[i].size(), words[i].words.size()) << "line " << i;
    const std::uint64_t end = i + 1 < table.size() ? lyrics->lines[i + 1].time_ms : *track.duration_ms;
    for (std::size_t k = 0; k < table[i].size(); ++k) {
      EXPECT_GE(table[i][k], lyrics->lines[i].time_ms) << i << "/" << k;
      EXPECT_LE(table[i][k], end) << i << "/" << k;
      if (k > 0) {
        EXPECT_GE(table[i][k], table[i][k - 1]);
      }
    }
  }
  // Heard words keep the recogniser's times: a segment's first word starts with it
  // (0.50 s and 5.70 s), and moves at most 100 ms on to an onset.
  EXPECT_GE(table[0][0], 500u);
  EXPECT_LE(table[0][0], 600u);
  EXPECT_GE(table[2][0], 5700u);
  EXPECT_LE(table[2][0], 5800u);
  // The misheard line matched nothing, again in its own window: it keeps its words
  // spread evenly over the line.
  const std::uint64_t from = lyrics->lines[1].time_ms, to = lyrics->lines[2].time_ms;
  for (std::size_t k = 0; k < table[1].size(); ++k)
    EXPECT_EQ(table[1][k], from + (k + 1) * (to - from) / (table[1].size() + 1)) << "word " << k;

  // The model came through the hub once, into ~/.zuv/models; the cache and the server hold the times.
  EXPECT_EQ(hub.heads().size(), 1u);
  EXPECT_TRUE(hub.heads()[0].starts_with("GET /test/models/resolve/main/ggml-base.bin ")) << hub.heads()[0];
  EXPECT_EQ(fs::file_size(env.home() / ".zuv" / "models" / "ggml-base.bin"), fs::file_size(test_model("window")));
  EXPECT_EQ(slurp(env.word_times() / fmt::format("{}.json", track.id)), align::cache_json(table, server->base_url()));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(env.word_times())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{fmt::format("{}.json", track.id)}) << "no decode or temporary file stays";
  auto stored = api::get_lyrics(server_auth, fmt::format("/api/tracks/{}/lyrics", track.id));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->word_times, std::optional<api::WordTimesTable>(table));

  // The lyrics panel lights the words of the active line by these times and names the source.
  views::FrameArena arena;
  const auto theme = ui::runtime::Theme::dark();
  const std::uint64_t at = table[1][1];
  auto panel = views::music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 60, at);
  const views::El* line = find_id(panel, ui::element::key_id("lyric-line", std::size_t{1}));
  ASSERT_NE(line, nullptr);
  const auto* rich = std::get_if<ui::element::RichTextData>(&line->payload);
  ASSERT_NE(rich, nullptr);
  ASSERT_EQ(rich->spans.size(), table[1].size()) << "one run per word";
  for (std::size_t k = 0; k < table[1].size(); ++k)
    EXPECT_EQ(rich->spans[k].color, table[1][k] <= at ? theme.accent : theme.muted_text) << "word " << k;
  EXPECT_TRUE(has_text(panel, "[word sync: whisper]"));
}

// Two stand-ins of the same demo library: the track "Counting Home" has the
// same id and the same lyrics on both. Times saved for the first server's track
// answer it again without an alignment; after a sign-in to the second server,
// its track is aligned for itself and its times replace the first's in the file.
TEST(WordSyncRun, TimesSavedForOneServersTrackAreNotUsedForAnothersOfTheSameId) {
  HomeEnv env;
  auto first = api::testkit::DevServer::start({});
  ASSERT_TRUE(first) << first.error().text();
  auto second = api::testkit::DevServer::start({});
  ASSERT_TRUE(second) << second.error().text();
  ModelHub hub(test_model("window"));
  ::setenv("ZUV_MODEL_HUB", hub.base_url().c_str(), 1);

  App a = App::new_(false, false);
  base::Instant clock{};
  const DemoTrack here = start_demo_track(a, clock, first->base_url());
  ASSERT_NE(here.track.id, 0);
  ASSERT_TRUE(here.lyrics);
  ASSERT_EQ(a.session->base_url, first->base_url());
  // Times saved for it, one per word, unlike any alignment's.
  api::WordTimesTable saved;
  for (const auto& line : state::align::line_words(here.lyrics->lines))
    saved.emplace_back(line.words.size(), line.start_ms + 1);
  const fs::path file = env.word_times() / fmt::format("{}.json", here.track.id);
  ASSERT_TRUE(align::write_cache(env.word_times(), here.track.id, saved, first->base_url()));
  const auto synced = [&] {
    return a.playback.word_times.source == app::WordTimesSource::alignment ||
           a.playback.word_sync_progress == app::WordSyncProgress::failed;
  };
  ASSERT_TRUE(tick_until(a, clock, std::chrono::seconds(60), synced));
  ASSERT_EQ(a.playback.word_times.source, app::WordTimesSource::alignment);
  EXPECT_EQ(*a.playback.word_times.times, saved) << "the first server's track takes its saved times";
  EXPECT_TRUE(hub.heads().empty()) << "no alignment ran for them";

  // A sign-in as the same user on the second server: another account.
  auto token = api::testkit::sign_in(second->base_url(), "admin", "admin-pass");
  ASSERT_TRUE(token) << token.error().text();
  a.handle_event(AppEvent::LoginDone{api::Account{"admin", second->base_url(), *token}});
  ASSERT_TRUE(a.session);
  ASSERT_EQ(a.session->base_url, second->base_url());
  const auto album = demo_album(a);
  ASSERT_TRUE(album);
  const DemoTrack there = queue_demo_track(a, *album);
  ASSERT_EQ(there.track.id, here.track.id) << "the second server's track has the first's id";
  ASSERT_TRUE(there.lyrics);
  ASSERT_EQ(there.lyrics->lines.size(), saved.size()) << "and as many lines";
  EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::none);

  ASSERT_TRUE(tick_until(a, clock, std::chrono::seconds(540), synced));
  ASSERT_EQ(a.playback.word_times.source, app::WordTimesSource::alignment) << "word sync failed";
  EXPECT_EQ(hub.heads().size(), 1u) << "the second server's track was aligned";
  const api::WordTimesTable aligned = *a.playback.word_times.times;
  EXPECT_NE(aligned, saved) << "the second server's track took the first's times";
  EXPECT_EQ(slurp(file), align::cache_json(aligned, second->base_url())) << "the new times replace the first's";
}

// Offline a person plays three tracks in a row: the speech model is asked for
// once, and its failure is said once, not once per track; the lyrics panel's
// refresh asks for it again.
TEST(WordSyncRun, OfflineTheModelIsAskedForOnceAndItsFailureSaidOnce) {
  HomeEnv env;
  testkit::RawServer hub([](testkit::RawServer&, int) {});  // every connection closes unanswered
  testkit::ScopedEnv at_hub("ZUV_MODEL_HUB", hub.url(""));
  auto server = api::testkit::DevServer::start({});
  ASSERT_TRUE(server) << server.error().text();
  App a = App::new_(false, false);
  base::Instant clock{};
  const auto album = sign_in_to_demo(a, clock, server->base_url());
  ASSERT_TRUE(album);
  for (const auto& t : album->tracks)
    a.playback.music_queue.push_back({t.id, t.title, album->album.artist, album->album.title, t.duration_ms, t.media_path});
  // Two of its tracks have line-timed lyrics without word times, one has word times.
  ASSERT_EQ(a.playback.music_queue.size(), 3u);

  std::set<std::uint64_t> failures;  // every failure toast that showed
  auto note = [&] {
    for (const auto& t : a.toasts.toasts)
      if (t.text.starts_with("word sync failed: ")) failures.insert(t.id);
    return false;
  };
  auto play_a_while = [&](app::PlaybackMsg m) {
    a.update(app::Msg(std::move(m)));
    const auto id = a.playback.music_queue[a.playback.queue_index].id;
    EXPECT_TRUE(tick_until(a, clock, std::chrono::seconds(20), [&] {
      note();
      return a.playback.lyrics.track_id == id && a.playback.lyrics.phase == app::TrackLyricsState::Phase::loaded;
    }));
    tick_until(a, clock, std::chrono::seconds(3), note);  // listening on
  };
  play_a_while(app::playback_msg::PlayQueueAt{0});
  play_a_while(app::playback_msg::Next{});
  play_a_while(app::playback_msg::Next{});
  EXPECT_EQ(a.playback.queue_index, 2u);
  EXPECT_EQ(hub.request_heads().size(), 1u) << "one download attempt";
  EXPECT_EQ(failures.size(), 1u) << "one toast";

  // The refresh in the lyrics panel is a person asking: it tries again, and says so.
  play_a_while(app::playback_msg::PlayQueueAt{1});
  EXPECT_EQ(hub.request_heads().size(), 1u);
  a.update(app::Msg(app::PlaybackMsg(app::playback_msg::ResetWordTimes{})));
  EXPECT_TRUE(tick_until(a, clock, std::chrono::seconds(20), [&] {
    note();
    return hub.request_heads().size() == 2u && failures.size() == 2u;
  })) << hub.request_heads().size() << " attempts, " << failures.size() << " toasts";
}

// Quitting while the alignment runs: the process ends at once and cleanly, and
// the word-times folder holds no partial file. The client runs as a child
// process (this binary, running the test below) so that it really exits.
TEST(WordSyncRun, QuittingWhileTheJobRunsLeavesNothingHalfWritten) {
  HomeEnv env;
  auto server = api::testkit::DevServer::start({});
  ASSERT_TRUE(server) << server.error().text();
  ModelHub hub(test_model("window"));
  testkit::SpawnOptions spawn;
  spawn.env = {{"HOME", env.home().string()},
               {"ZUV_MODEL_HUB", hub.base_url()},
               {"ZUVFE_WORD_SYNC_QUIT_SERVER", server->base_url()},
               {"ASAN_OPTIONS", "detect_leaks=0"}};
  auto child = testkit::Child::spawn(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DISABLED_WordSyncQuitChild.*", "--gtest_also_run_disabled_tests"}, spawn);
  ASSERT_TRUE(child) << child.error().text();
  const auto status = child->wait_for(std::chrono::minutes(5));
  ASSERT_TRUE(status) << "the client did not end\n" << child->err();
  EXPECT_EQ(*status, 0) << child->out() << child->err();
  EXPECT_NE(child->out().find("quitting while transcribing a line"), std::string::npos) << child->out();
  EXPECT_EQ(child->err().find("AddressSanitizer"), std::string::npos) << child->err();
  if (fs::exists(env.word_times())) {
    for (const auto& e : fs::directory_iterator(env.word_times())) {
      const std::string name = e.path().filename().string();
      ASSERT_TRUE(name.ends_with(".json")) << "left behind: " << name;
      EXPECT_TRUE(api::read_json<api::WordTimesCache>(slurp(e.path()))) << name << " is not a whole cache file";
    }
  }
}

// The client side of the test above: starts word sync on the demo track and
// quits as soon as a transcription runs.
TEST(DISABLED_WordSyncQuitChild, QuitsDuringTranscription) {
  const char* url = std::getenv("ZUVFE_WORD_SYNC_QUIT_SERVER");
  ASSERT_NE(url, nullptr) << "runs as the child of QuittingWhileTheJobRunsLeavesNothingHalfWritten";
  App a = App::new_(false, false);
  base::Instant clock{};
  const DemoTrack demo = start_demo_track(a, clock, url);
  ASSERT_NE(demo.track.id, 0);
  // The whole track's transcription posts its stage only as it ends; the weak line's
  // stage comes just before its own transcription starts.
  ASSERT_TRUE(tick_until(a, clock, std::chrono::seconds(240), [&] {
    const auto progress = a.playback.word_sync_progress;
    return progress == app::WordSyncProgress::realigning || progress == app::WordSyncProgress::idle ||
           progress == app::WordSyncProgress::failed;
  }));
  ASSERT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::realigning) << "the job ended before re-transcribing";
  std::fputs("quitting while transcribing a line\n", stdout);
  std::fflush(stdout);
  ASSERT_TRUE(a.update(app::Msg(app::ShellMsg::Quit{})));
  // The App ends here as the client's does after its loop: its jobs are stopped
  // and joined before anything the process tears down at exit goes.
}

}  // namespace
}  // namespace word_sync_test
