// The lyric actions: the word-time editor's texts, its save check and the
// save's answer, and re-timing one line with its refusals.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api/align/align.hpp"
#include "app/app.hpp"

namespace lyrics_msgs_test {

namespace {

using app::App;
namespace mm = app::playback_msg;

// Sends lyric messages through App::update and checks the editor, the toasts and the submitted
// job. The fixtures give track 5 two synced lines without word tags, and a session whose uploads
// fail. Refused input is judged by the newest toast or the toast count, accepted work by the
// saving flag or the job in the align slot. Answers to a save arrive either through ticks of the
// app or as a WordTimesSaved event handed in directly.
std::string last_toast(const App& a) { return a.toasts.toasts.empty() ? "" : a.toasts.toasts.back().text; }

// An administrator playing track 5 whose two synced lines are loaded.
App playing_with_lyrics() {
  App a = App::default_();
  a.is_admin = app::IsAdmin::yes;
  a.playback.music_queue = {{5, "Counting Home", "The Test Voices", "Spoken Words", 8000, "music/x.ogg"}};
  a.playback.queue_index = 0;
  a.playback.lyrics.track_id = 5;
  a.playback.lyrics.phase = app::TrackLyricsState::Phase::loaded;
  state::music::Lyrics l;
  // The empty middle member means no inline word tags; with tags, re-timing would return without a
  // toast or a job.
  l.lines = {{"one two three", {}, 12000}, {"four five", {}, 15000}};
  a.playback.lyrics.lyrics = std::make_shared<const state::music::Lyrics>(std::move(l));
  return a;
}

// A session whose server does not answer, posting into the App's own channel.
app::Session dead_session(const App& a) {
  auto s = app::Session::detached(*a.jobs);
  s.base_url = "http://127.0.0.1:1";
  s.auth = "Bearer none";
  // The slot is where a submitted job lands, so the re-timing test can read it without a job
  // having to run.
  s.align_slot = std::make_shared<api::AlignJobSlot>();
  return s;
}

TEST(LyricEditor, OpensWithTheTimesAsTextAndOnlyForAnAdministrator) {
  App a = playing_with_lyrics();
  // The lyrics are loaded and a track is current, so the missing administrator right is the only
  // thing that stops the toggle.
  a.is_admin = app::IsAdmin::no;
  a.update(app::PlaybackMsg(mm::ToggleSyncEditor{}));
  EXPECT_FALSE(a.playback.lyric_editor);

  a.is_admin = app::IsAdmin::yes;
  a.update(app::PlaybackMsg(mm::ToggleSyncEditor{}));
  ASSERT_TRUE(a.playback.lyric_editor);
  // With no word times yet, each word takes its line's start: three words at 12000, two at 15000.
  EXPECT_EQ(a.playback.lyric_editor->lines, (std::vector<std::string>{"12000, 12000, 12000", "15000, 15000"}));
  a.update(app::PlaybackMsg(mm::ToggleSyncEditor{}));
  EXPECT_FALSE(a.playback.lyric_editor) << "a second toggle closes it";

  // The first row has three times for three words and is used as it is; the second has one time
  // for two words and is not.
  a.playback.word_times = {5, app::WordTimesSource::alignment,
                             std::make_shared<const api::WordTimesTable>(
                                 api::WordTimesTable{{12000, 12400, 13000}, {15000}})};
  a.update(app::PlaybackMsg(mm::ToggleSyncEditor{}));
  ASSERT_TRUE(a.playback.lyric_editor);
  EXPECT_EQ(a.playback.lyric_editor->lines, (std::vector<std::string>{"12000, 12400, 13000", "15000, 15000"}))
      << "a row of the wrong length gives the line's time";
}

TEST(LyricEditor, SaveChecksTheTextsAndKeepsTheEditorOpenOnAFailedSave) {
  App a = playing_with_lyrics();
  // Without a session a valid save would return before setting the saving flag, so the last part
  // of this test needs one.
  a.begin_session(dead_session(a));
  a.update(app::PlaybackMsg(mm::ToggleSyncEditor{}));
  ASSERT_TRUE(a.playback.lyric_editor);

  struct Case {
    const char* text;
    const char* toast;
  } bad[] = {{"1.5", "line 2: \"1.5\" is not a millisecond time"}, {"-5, 3", "line 2: \"-5\" is not a millisecond time"}};
  for (const auto& c : bad) {
    a.update(app::PlaybackMsg(mm::EditLine{1, c.text}));
    a.update(app::PlaybackMsg(mm::SaveSyncEdit{}));
    EXPECT_EQ(last_toast(a), c.toast);
    EXPECT_EQ(a.toasts.toasts.back().kind, app::ToastKind::Error);
    EXPECT_FALSE(a.playback.lyric_editor->saving);
  }
  // Both texts are whole numbers but do not fit the line: one time for two words, then a time that
  // runs backwards. The toast count shows that each attempt gives exactly one message.
  for (const char* text : {"15000", "15000, 14000"}) {
    const auto before = a.toasts.toasts.size();
    a.update(app::PlaybackMsg(mm::EditLine{1, text}));
    a.update(app::PlaybackMsg(mm::SaveSyncEdit{}));
    EXPECT_EQ(a.toasts.toasts.size(), before + 1) << text << " is refused";
    EXPECT_FALSE(a.playback.lyric_editor->saving) << text;
  }

  // Two rising times for two words pass, and the missing space after the comma does not matter.
  a.update(app::PlaybackMsg(mm::EditLine{1, "15000,15500"}));
  a.update(app::PlaybackMsg(mm::SaveSyncEdit{}));
  ASSERT_TRUE(a.playback.lyric_editor->saving);
  // The server does not answer: the editor stays open, no longer saving.
  base::Instant clock{};
  // The failure comes back through the app's own channel, so the app must be ticked until it is
  // handled. The real-time limit of 20 seconds keeps a lost answer from hanging the test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (a.playback.lyric_editor && a.playback.lyric_editor->saving && std::chrono::steady_clock::now() < end) {
    a.tick(clock += 0.016f);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(a.playback.lyric_editor);
  EXPECT_FALSE(a.playback.lyric_editor->saving);
  EXPECT_TRUE(last_toast(a).starts_with("word sync save failed: ")) << last_toast(a);
  EXPECT_EQ(a.playback.lyric_editor->lines[1], "15000,15500") << "the typed text is kept";
}

// Save on track 5, then the next track (7) plays and its editor is opened:
// 5's answer is told, but 7 keeps its own (empty) times, so its estimate and
// alignment still come, and 7's editor stays open with its unsent edits.
TEST(LyricEditor, ASaveAnsweredAfterTheNextTrackStartedChangesOnlyItsOwnTrack) {
  App a = playing_with_lyrics();
  // A second entry gives Next somewhere to go.
  a.playback.music_queue.push_back({7, "Seven", "The Test Voices", "Spoken Words", 8000, "music/y.ogg"});
  a.update(app::PlaybackMsg(mm::ToggleSyncEditor{}));
  ASSERT_TRUE(a.playback.lyric_editor);
  a.playback.lyric_editor->saving = true;  // 5's save is on its way

  a.update(app::PlaybackMsg(mm::Next{}));
  ASSERT_EQ(a.playback.current_entry()->id, 7u);
  // Stands for the editor opened on 7: one typed line, track 7, not saving.
  a.playback.lyric_editor = app::LyricEditor{{"100, 200"}, 7, false};
  // The event names the track it was saved for, which is how the answer for 5 is told apart from
  // the editor and times of 7.
  a.handle_event(app::AppEvent::WordTimesSaved{api::WordTimesTable{{12000, 12400, 13000}, {15000, 15500}}, 5});
  EXPECT_EQ(last_toast(a), "word sync saved");
  EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::none) << "5's times took 7's place";
  ASSERT_TRUE(a.playback.lyric_editor) << "7's editor was closed";
  EXPECT_EQ(a.playback.lyric_editor->lines, std::vector<std::string>{"100, 200"});

  // 7's own answer closes its editor and gives it its times.
  a.playback.lyric_editor->saving = true;
  a.handle_event(app::AppEvent::WordTimesSaved{api::WordTimesTable{{100, 200}}, 7});
  EXPECT_FALSE(a.playback.lyric_editor);
  EXPECT_EQ(a.playback.word_times.track_id, 7u);
  EXPECT_EQ(a.playback.word_times.source, app::WordTimesSource::saved);
}

// Each step removes one reason for refusal: no times, then no session, then a running sync, until
// the job is accepted.
TEST(LyricResync, OneLineIsRetimedOnlyWhenItCanBe) {
  App a = playing_with_lyrics();
  a.update(app::PlaybackMsg(mm::ResyncFromLine{0}));
  EXPECT_EQ(last_toast(a), "no word timings to refine yet");

  const api::WordTimesTable table{{12000, 12400, 13000}, {15000, 15500}};
  a.playback.word_times = {5, app::WordTimesSource::alignment, std::make_shared<const api::WordTimesTable>(table)};
  a.update(app::PlaybackMsg(mm::ResyncFromLine{1}));
  EXPECT_EQ(last_toast(a), "word sync is unavailable") << "no session";

  a.begin_session(dead_session(a));
  // The running state is set by hand, so the refusal can be seen without starting a job.
  a.playback.word_sync_track = 5;
  a.playback.word_sync_progress = app::WordSyncProgress::transcribing;
  a.update(app::PlaybackMsg(mm::ResyncFromLine{1}));
  EXPECT_EQ(last_toast(a), "wait for the running word sync");
  // The empty slot shows that the refusal came before anything was submitted.
  EXPECT_FALSE(a.session->align_slot->job);

  a.playback.word_sync_progress = app::WordSyncProgress::idle;
  // An accepted job is silent; the count is taken first to prove that no toast was added.
  const auto toasts = a.toasts.toasts.size();
  a.update(app::PlaybackMsg(mm::ResyncFromLine{1}));
  EXPECT_EQ(a.toasts.toasts.size(), toasts);
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::queued);
  ASSERT_TRUE(a.session->align_slot->job);
  const auto& job = *a.session->align_slot->job;
  EXPECT_EQ(job.track_id, 5);
  // The redo part carries the line to time again along with the whole table it starts from.
  ASSERT_TRUE(job.redo);
  EXPECT_EQ(job.redo->line, 1u);
  EXPECT_EQ(job.redo->table, table);

  // A line index past the lyrics does nothing.
  a.session->align_slot->job.reset();
  // With the status idle again, only the index can stop the action: two lines allow 0 and 1, so 2
  // is past the end.
  a.playback.word_sync_progress = app::WordSyncProgress::idle;
  a.update(app::PlaybackMsg(mm::ResyncFromLine{2}));
  EXPECT_FALSE(a.session->align_slot->job);
}

}  // namespace
}  // namespace lyrics_msgs_test
