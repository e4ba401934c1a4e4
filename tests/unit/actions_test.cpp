/*
 * Checks how requests from the paired computer are answered: which words are known, when the
 * person is asked, and what is read or started before and after the answer. The tests run against
 * a FakeDesk, which is loaded with readings and answers and records questions, queries, launches
 * and sleeps. A still-current predicate goes in with each request, and the tests let it turn false
 * at a chosen moment. An end before the start gives CANCELLED, while an end at a later check
 * mostly gives DENIED. The reply is compared together with the desk's records, so a needless
 * reading fails a test too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "requests/requests.h"
#include "support/fake_desk.h"

namespace kv {
namespace {

using kvtest::FakeDesk;

// request_still_current for tests: true until `ended` is set (by the test or by a hook).
struct Session {
  bool ended = false;
  std::function<bool()> still_current() {
    // The lambda holds a pointer to this Session, not a copy: it sees a later change of `ended`,
    // and the Session must outlive it.
    return [this] { return !ended; };
  }
};

std::string answer(FakeDesk& desk, std::string_view word, Session& session) {
  return answer_remote_request(desk, word, session.still_current());
}

TEST(RequestTable, HasAKindForEveryRequestWordAndNoOther) {
  // The session loop accepts a "Q" line by the table, the controller and the tools send the words
  // of words.h: the two must name the same requests.
  std::size_t request_words = 0;
  for (const WordEntry& e : word_table) {
    // `sets` is a bit mask, since a word can belong to several sets. Words outside the request set
    // are skipped.
    if (!(e.sets & word_request)) continue;
    ++request_words;
    const RequestKind* kind = find_request_kind(e.word);
    // Fatal, because the next lines dereference the kind.
    ASSERT_NE(kind, nullptr) << e.word;
    EXPECT_EQ(kind->word, e.word);
    EXPECT_FALSE(kind->journal_kind.empty()) << e.word;
  }
  // The kinds that hand their exchange on (files, texts) are started by commands of their own.
  std::size_t handed_on = 0;
  for (const RequestKind* kind : request_kinds)
    if (kind->hand_on) {
      ++handed_on;
      EXPECT_FALSE(is_request_word(kind->word)) << kind->word;
    }
  // The loops above go from words to kinds. This sum closes the other direction: a kind that is
  // neither a request word nor handed on would make the table longer than the two counts together.
  EXPECT_EQ(request_kinds.size(), request_words + handed_on);
  // Near misses: wrong case, a space before or after, the empty text, one letter too many, and
  // words that are not requests.
  for (std::string_view text : {"power", "POWER ", " CHECK", "", "VIEW", "RESULT", "CHECKS"})
    EXPECT_EQ(find_request_kind(text), nullptr) << text;
}

TEST(RequestTable, AQLineIsLookedUpByItsFirstWordOnlyWhereTheKindTakesArguments) {
  const struct {
    std::string_view line;
    std::string_view kind;  // empty: none
  } cases[] = {
      {"CHECK", "CHECK"},     {"CHECK now", ""},      {"FILE 7 5 00112233aabbccdd a.txt", "FILE"},
      {"TEXT 7 5 x", "TEXT"}, {"ASKFILE", "ASKFILE"}, {"ASKFILE x", ""},
      {"FILES 7", ""},        {" FILE 7", ""},        {"", ""},
  };
  for (const auto& c : cases) {
    // "CHECK now" finds nothing because CHECK takes no arguments, while FILE and TEXT are found
    // with theirs. "FILES 7" shows that the whole first word counts and not its beginning.
    const RequestKind* kind = find_request_kind_of_line(c.line);
    EXPECT_EQ(kind ? kind->word : std::string_view(), c.kind) << c.line;
  }
}

TEST(RequestTable, CheckIsAnsweredWithoutAskingOrLookingAtTheSession) {
  // Every other kind asks the person, and is CANCELLED once its session is gone.
  for (const RequestKind* kind : request_kinds) {
    SCOPED_TRACE(kind->word);
    FakeDesk desk;
    // A Yes lies ready, so that a refusal cannot come from the person's answer.
    desk.answers = {true};
    Session session{.ended = true};
    const std::string reply = answer_request(*kind, desk, session.still_current());
    EXPECT_EQ(reply, kind->word == "CHECK" ? "WIN 1" : "CANCELLED");
    EXPECT_TRUE(desk.questions.empty());
    // The three counters are summed: zero means that no sample, power reading or spooler query was
    // made.
    EXPECT_EQ(desk.samples_taken + desk.power_reads + desk.spooler_queries, 0);
  }
}

TEST(RemoteRequest, NotCurrentAtStartIsCancelledWithoutTouchingTheDesk) {
  // CPU is not a word answered here, yet it gets CANCELLED like the others: the session is checked
  // before the word. With a live session the next test gets DENIED for it.
  for (const char* word : {"POWER", "PRINT", "SUMMARY", "CPU"}) {
    FakeDesk desk;
    desk.answers = {true};
    desk.spooler_states = {1};
    Session session{.ended = true};
    EXPECT_EQ(answer(desk, word, session), "CANCELLED") << word;
    EXPECT_TRUE(desk.questions.empty()) << word;
    EXPECT_EQ(desk.samples_taken + desk.power_reads + desk.spooler_queries, 0) << word;
  }
}

TEST(RemoteRequest, OtherWordsAreDeniedWithoutAQuestion) {
  // Compared byte for byte and by length.
  const std::string with_nul("POWER\0", 6);
  // with_nul was built with its length, so its sixth byte is a real NUL. Passed as a plain C
  // string it would end after POWER and be accepted. CHECK is in the request table, but this entry
  // point denies it.
  for (std::string_view word :
       {std::string_view("CPU"), std::string_view("power"), std::string_view("POWER "),
        std::string_view("SUMMARYX"), std::string_view("PRIN"), std::string_view(""),
        std::string_view("CHECK"), std::string_view(with_nul)}) {
    FakeDesk desk;
    desk.answers = {true};
    Session session;
    EXPECT_EQ(answer(desk, word, session), "DENIED") << word;
    EXPECT_TRUE(desk.questions.empty()) << word;
    EXPECT_EQ(desk.samples_taken + desk.power_reads + desk.spooler_queries, 0) << word;
  }
}

TEST(RemoteRequest, Power) {
  const std::string mains = mains_only_question;
  struct Case {
    const char* what;
    // Line status, battery flag and percentage, in this order. nullopt makes the reading itself
    // fail.
    std::optional<PowerStatus> power;
    std::deque<bool> answers;
    // The session goes while the question is open. The Yes that follows no longer counts, and the
    // reply is DENIED.
    bool end_while_asking;
    std::string question;  // "" = none asked
    std::string reply;
  } cases[] = {
      {"battery 57, Yes",
       PowerStatus{0, 1, 57},
       {true},
       false,
       "Condividere il livello della batteria (57%) con il computer abbinato?",
       "BATTERY 57"},
      {"battery 57, No",
       PowerStatus{0, 1, 57},
       {false},
       false,
       "Condividere il livello della batteria (57%) con il computer abbinato?",
       "DENIED"},
      {"battery 0 on mains, Yes",
       PowerStatus{1, 8, 0},
       {true},
       false,
       "Condividere il livello della batteria (0%) con il computer abbinato?",
       "BATTERY 0"},
      {"battery 100, Yes",
       PowerStatus{1, 1, 100},
       {true},
       false,
       "Condividere il livello della batteria (100%) con il computer abbinato?",
       "BATTERY 100"},
      {"battery, session ends while asking",
       PowerStatus{0, 1, 57},
       {true},
       true,
       "Condividere il livello della batteria (57%) con il computer abbinato?",
       "DENIED"},
      {"mains, no battery, Yes", PowerStatus{1, 128, 255}, {true}, false, mains, "AC_ONLY"},
      {"mains, no battery, No", PowerStatus{1, 128, 255}, {false}, false, mains, "DENIED"},
      {"mains, no battery, session ends while asking",
       PowerStatus{1, 128, 255},
       {true},
       true,
       mains,
       "DENIED"},
      // No battery flag decides over a (meaningless) percentage.
      {"mains, no battery, odd percent", PowerStatus{1, 128, 40}, {true}, false, mains, "AC_ONLY"},
      {"mains, flag not exactly 128, no reading",
       PowerStatus{1, 128 | 8, 255},
       {true},
       false,
       "",
       "UNAVAILABLE"},
      {"offline, no battery flag, no reading", PowerStatus{0, 128, 255}, {true}, false, "", "UNAVAILABLE"},
      {"unknown line, percent 101", PowerStatus{255, 255, 101}, {true}, false, "", "UNAVAILABLE"},
      {"power status unreadable", std::nullopt, {true}, false, "", "UNAVAILABLE"},
  };
  // Two readings can be shared: a percentage from 0 to 100, or line status 1 with the flag exactly
  // 128. With 128 | 8 and 255 neither holds, so the reply is UNAVAILABLE and the person is not
  // asked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesk desk;
    Session session;
    desk.power = c.power;
    desk.answers = c.answers;
    // Set on the desk as a hook, so that the session is still live at the first check and ends
    // only inside the question.
    if (c.end_while_asking) desk.on_ask = [&](const std::string&) { session.ended = true; };
    EXPECT_EQ(answer(desk, "POWER", session), c.reply);
    if (c.question.empty()) {
      EXPECT_TRUE(desk.questions.empty());
    } else {
      // Exactly one question, with the percentage in its text: the status is read before asking,
      // so the person sees the value that would be sent.
      EXPECT_EQ(desk.questions, std::vector<std::string>{c.question});
    }
    EXPECT_EQ(desk.samples_taken + desk.spooler_queries, 0);
  }
}

TEST(RemoteRequest, Print) {
  struct Case {
    const char* what;
    std::deque<bool> answers;
    std::deque<std::uint32_t> states;  // every query in turn, the last repeating
    // What the launch returns. As with ShellExecute, values above 32 mean success: 33 goes on to
    // the polls, 32 does not.
    std::int64_t shell_result;
    // The first check comes at the start, the second after the Yes and the third after the state
    // read. An end at 2 gives DENIED with nothing queried, an end at 3 gives UNAVAILABLE after one
    // query.
    int end_at_check;  // the session ends from this request_still_current call on (1-based); 0 = never
    std::string reply;
    // Two queries come before the launch, the second to catch a start by someone else. After it
    // follow at most 30 polls, so a spooler never seen running costs 2 + 30 = 32.
    int queries;  // spooler queries made
    int shell_calls;
    // One sleep follows each poll that did not find it running. With states 1, 1, 1, 2, 2, 4 the
    // first two precede the launch, polls 1 to 3 fail and the fourth sees 4: six queries, three
    // sleeps.
    int sleeps;
  } cases[] = {
      {"No: nothing is read", {false}, {4}, 42, 0, "DENIED", 0, 0, 0},
      {"Yes, session ended meanwhile: nothing is read", {true}, {1}, 42, 2, "DENIED", 0, 0, 0},
      {"running: asked first, then nothing done", {true}, {4}, 42, 0, "ALREADY_RUNNING", 1, 0, 0},
      {"start pending", {true}, {2}, 42, 0, "UNAVAILABLE", 1, 0, 0},
      {"paused", {true}, {7}, 42, 0, "UNAVAILABLE", 1, 0, 0},
      {"state unreadable", {true}, {0}, 42, 0, "UNAVAILABLE", 1, 0, 0},
      {"stopped, session ended after the state read", {true}, {1}, 42, 3, "UNAVAILABLE", 1, 0, 0},
      {"stopped, started by someone else meanwhile", {true}, {1, 4}, 42, 0, "STATE_CHANGED", 2, 0, 0},
      {"stopped, elevation refused", {true}, {1}, 5, 0, "NOT_CONFIRMED", 2, 1, 0},
      {"stopped, launch result 32 still failure", {true}, {1}, 32, 0, "NOT_CONFIRMED", 2, 1, 0},
      {"stopped, launch result 0", {true}, {1}, 0, 0, "NOT_CONFIRMED", 2, 1, 0},
      {"stopped, running at the first poll", {true}, {1, 1, 4}, 33, 0, "PRINT_STARTED", 3, 1, 0},
      {"stopped, running after 3 polls", {true}, {1, 1, 1, 2, 2, 4}, 42, 0, "PRINT_STARTED", 6, 1, 3},
      {"stopped, running at the 30th poll",
       {true},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4},
       42,
       0,
       "PRINT_STARTED",
       32,
       1,
       29},
      {"stopped, never seen running", {true}, {1}, 42, 0, "UNVERIFIED", 32, 1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesk desk;
    desk.answers = c.answers;
    desk.spooler_states = c.states;
    desk.shell_result = c.shell_result;
    int calls = 0;
    // With end_at_check 2 the first call gives 1 < 2, true, and the second 2 < 2, false. With 0
    // the count is never touched and the session stays current.
    auto still_current = [&] { return c.end_at_check == 0 || ++calls < c.end_at_check; };
    EXPECT_EQ(answer_remote_request(desk, "PRINT", still_current), c.reply);
    // The question is asked in all cases, also when the spooler turns out to be running: its state
    // is read only after a Yes.
    EXPECT_EQ(desk.questions, std::vector<std::string>{print_question});
    EXPECT_EQ(desk.spooler_queries, c.queries);
    // Fatal, because shell_calls[0] is read below.
    ASSERT_EQ(desk.shell_calls.size(), static_cast<std::size_t>(c.shell_calls));
    if (c.shell_calls == 1) {
      EXPECT_EQ(desk.shell_calls[0].file, "C:\\Windows\\system32\\sc.exe");
      EXPECT_EQ(desk.shell_calls[0].params, "start Spooler");
      EXPECT_EQ(desk.shell_calls[0].dir, "C:\\Windows\\system32");
    }
    // Compares number and length at once: c.sleeps entries of 300 ms. Thirty of them make 9
    // seconds of waiting before UNVERIFIED.
    EXPECT_EQ(desk.sleeps_ms, std::vector<std::uint32_t>(static_cast<std::size_t>(c.sleeps), 300u));
  }
}

// The spooler is stopped and the person says Yes, so the request gets as far as needing the system
// directory. The kind of error picks the reply, and nothing is launched in either case.
TEST(RemoteRequest, PrintWithoutAUsableSystemDirectory) {
  struct Case {
    ErrorKind kind;
    std::string reply;
  } cases[] = {{ErrorKind::not_found, "STATE_CHANGED"}, {ErrorKind::invalid_data, "UNAVAILABLE"}};
  for (const Case& c : cases) {
    FakeDesk desk;
    Session session;
    desk.answers = {true};
    desk.spooler_states = {1};
    desk.system_dir = fail(c.kind);
    EXPECT_EQ(answer(desk, "PRINT", session), c.reply);
    EXPECT_TRUE(desk.shell_calls.empty());
  }
}

TEST(RemoteRequest, Summary) {
  // The last value, 1750000000, is not part of the reply: the line expected below ends with the 1
  // before it.
  const SystemSample sample{22631, 12, 41, 32000, 20000, 950000, 400000, 9000, 1, 1750000000};
  const std::string question =
      "Condividere questo riepilogo con il computer abbinato?\n\n" + summary_text(sample);
  struct Case {
    const char* what;
    bool yes;
    int end_at_check;  // 0 = never; 2 = during sampling; 3 = while the question is open
    std::string reply;
    bool asked;
  } cases[] = {
      {"Yes: exactly the sample the user saw", true, 0,
       "WINDOWS 22631 12 41 32000 20000 950000 400000 9000 1", true},
      {"No", false, 0, "DENIED", true},
      {"session ended during sampling: nothing asked", true, 2, "DENIED", false},
      {"session ended while the question was open, then Yes", true, 3, "DENIED", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesk desk;
    desk.sample = sample;
    desk.answers = {c.yes};
    Session session;
    // An end during sampling is made by counting checks: the first passes, the second, after the
    // sample, fails. An end during the question uses the desk's hook instead.
    if (c.end_at_check == 2) {
      // The sample is taken, then the session is found gone.
      int calls = 0;
      auto still_current = [&] { return ++calls < 2; };
      EXPECT_EQ(answer_remote_request(desk, "SUMMARY", still_current), c.reply);
    } else {
      if (c.end_at_check == 3) desk.on_ask = [&](const std::string&) { session.ended = true; };
      EXPECT_EQ(answer(desk, "SUMMARY", session), c.reply);
    }
    // One sample, also after a Yes: what is sent is what the question showed, not a newer reading.
    EXPECT_EQ(desk.samples_taken, 1);
    // When the session ends during sampling the person is not bothered with a question that can no
    // longer matter.
    EXPECT_EQ(desk.questions, c.asked ? std::vector<std::string>{question} : std::vector<std::string>{});
    EXPECT_EQ(desk.power_reads + desk.spooler_queries, 0);
  }
}

}  // namespace
}  // namespace kv
