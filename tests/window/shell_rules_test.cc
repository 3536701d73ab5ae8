// The window's rules that no toolkit has a part in: the application title, the error box's
// text, the start options, the password prompt's retries and the pace of repaints in a run.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "tables/errors.h"
#include "tables/text.h"
#include "window/application_title.h"
#include "window/failure_text.h"
#include "window/password_prompt.h"
#include "window/repaint_pace.h"
#include "window/start_options.h"

namespace {

struct TitleCase {
  const char16_t* path;
  const char16_t* title;
};

TEST(ApplicationTitle, FirstCharacterStaysTheRestLowered) {
  const TitleCase cases[] = {
      {u"C:\\Ravelo\\tabela.exe", u"tabela"},   // the first character as it is
      {u"C:\\RAVELO\\CORRIGEXML.EXE", u"Corrigexml"},
      {u"/usr/local/bin/corrigexml", u"corrigexml"},
      {u"D:\\x\\Corrige.v2.exe", u"Corrige"},  // cut at the first period
      {u"PROGRAMA", u"Programa"},               // no period: all of it
      {u"c:\\apps\\mEU.exe", u"meu"},
      {u"/opt/app.d/Run", u"Run"},              // a period in a folder does not count
      {u"C:/a\\b/Outro.exe", u"Outro"},
      {u"/x/Q.exe", u"Q"},
      {u"C:\\ÉDITION\\ÇAÇÃO.EXE", u"Çação"},     // Latin-1 capitals lowered
      {u"C:\\x\\ŁÓDŹ.exe", u"Łódź"},             // Latin Extended-A
      {u"C:\\x\\.hidden", u""},
      {u"", u""},
  };
  for (const TitleCase& c : cases) EXPECT_EQ(window::ApplicationTitleOf(c.path), c.title) << tables::Utf16ToUtf8(c.path);
  // A face's own lowering is used after the first character only.
  auto shout = [](const std::u16string& s) { return u"<" + s + u">"; };
  EXPECT_EQ(window::ApplicationTitleOf(u"C:\\x\\ABC.exe", shout), u"A<BC>");
  // A first character of two code units stays whole.
  EXPECT_EQ(window::ApplicationTitleOf(u"/x/\U0001D400AB"), u"\U0001D400ab");
}

struct TextCase {
  const char* message;
  const char* shown;
};

TEST(ErrorBoxText, PeriodRuleAndInnermostFailure) {
  const TextCase cases[] = {
      {"ends in a letter", "ends in a letter."},
      {"digit 7", "digit 7."},
      {"question?", "question?."},
      {"colon:", "colon:."},
      {"done.", "done."},
      {"bang!", "bang!"},
      {"(paren)", "(paren)"},
      {"comma,", "comma,"},
      {"dash-", "dash-"},
      {"line\n", "line\n"},
      {"blank ", "blank "},
      {"", ""},
      {"Açaí", "Açaí."},  // a character above "." in code order, beyond ASCII
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(window::ErrorBoxTextOf(std::make_exception_ptr(std::runtime_error(c.message))), c.shown) << c.message;
    EXPECT_EQ(window::ErrorBoxTextOf(std::make_exception_ptr(tables::EDatabaseError(c.message))), c.shown);
  }
  // The innermost failure of a nested chain speaks, unless its message is empty.
  auto nested = [](const char* outer, const char* inner) {
    try {
      try {
        throw std::runtime_error(inner);
      } catch (...) {
        std::throw_with_nested(std::runtime_error(outer));
      }
    } catch (...) {
      return std::current_exception();
    }
  };
  EXPECT_EQ(window::ErrorBoxTextOf(nested("Outer", "Inner cause")), "Inner cause.");
  EXPECT_EQ(window::ErrorBoxTextOf(nested("Outer", "")), "Outer.");
  EXPECT_EQ(window::ErrorBoxTextOf(std::make_exception_ptr(42)), "An unknown failure occurred.");
  EXPECT_TRUE(window::IsSilentAbort(std::make_exception_ptr(window::EAbort())));
  EXPECT_FALSE(window::IsSilentAbort(std::make_exception_ptr(std::runtime_error("x"))));
}

struct OptionsCase {
  std::vector<std::string> args;
  const char* backup;  // nullptr: not given
  const char* base;
  const char* year;
  bool help;
  const char* error;   // "" when every argument was read
};

TEST(StartOptions, EveryArgumentLeavesTheWindowOpeningAndBadOnesAreReported) {
  const OptionsCase cases[] = {
      {{}, nullptr, nullptr, nullptr, false, ""},
      {{"--backup", "/b k", "--base", "/l", "--year", "2014"}, "/b k", "/l", "2014", false, ""},
      {{"--year=13"}, nullptr, nullptr, "13", false, ""},
      {{"--year", "abc "}, nullptr, nullptr, "abc ", false, ""},
      {{"--base="}, nullptr, "", nullptr, false, ""},
      {{"-h"}, nullptr, nullptr, nullptr, true, ""},
      {{"--help"}, nullptr, nullptr, nullptr, true, ""},
      // What cannot be read is reported; what was read before and after still applies.
      {{"--year", "2015", "--frobnicate"}, nullptr, nullptr, "2015", false, "Unknown option '--frobnicate' (ignored)."},
      {{"--frob=1", "--base", "/x"}, nullptr, "/x", nullptr, false, "Unknown option '--frob' (ignored)."},
      {{"--backup"}, nullptr, nullptr, nullptr, false, "Missing value for option '--backup'."},
      {{"C:\\Users\\op\\NFeBase_2013.DB"}, nullptr, nullptr, nullptr, false,
       "Unexpected argument 'C:\\Users\\op\\NFeBase_2013.DB' (ignored)."},
      {{"-"}, nullptr, nullptr, nullptr, false, "Unexpected argument '-' (ignored)."},
      {{"a", "--bogus"}, nullptr, nullptr, nullptr, false, "Unexpected argument 'a' (ignored)."},
  };
  auto shown = [](const std::optional<std::string>& v) { return v ? *v : std::string("<none>"); };
  for (const OptionsCase& c : cases) {
    const window::StartOptions o = window::ParseStartOptions(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(shown(o.backup), c.backup ? c.backup : "<none>") << what;
    EXPECT_EQ(shown(o.base), c.base ? c.base : "<none>") << what;
    EXPECT_EQ(shown(o.year), c.year ? c.year : "<none>") << what;
    EXPECT_EQ(o.help, c.help) << what;
    EXPECT_EQ(o.error, c.error) << what;
  }
  EXPECT_NE(window::StartOptionsUsage().find("--backup DIR"), std::string::npos);
}

// A prompt that answers from a list and records what it was asked.
class ScriptedPrompt : public window::PasswordPrompt {
 public:
  explicit ScriptedPrompt(std::vector<std::u16string> answers) : answers_(std::move(answers)) {}
  bool Ask(bool wrong, std::u16string* typed) override {
    asked_wrong.push_back(wrong);
    if (next_ >= answers_.size()) return false;  // the operator cancels
    *typed = answers_[next_++];
    return true;
  }
  std::vector<bool> asked_wrong;

 private:
  std::vector<std::u16string> answers_;
  size_t next_ = 0;
};

TEST(PasswordPrompt, AsksAgainUntilCancelledAndPassesAnsiBytes) {
  ScriptedPrompt prompt({u"primeira", u"Senha\u00e7"});
  px::PasswordProvider provider = window::PromptingPasswordProvider(prompt);
  std::string password;
  ASSERT_TRUE(provider(0, false, &password));
  EXPECT_EQ(password, "primeira");
  ASSERT_TRUE(provider(1, true, &password));
  EXPECT_EQ(password, "Senha\xe7") << "ANSI bytes, as the table compares them";
  EXPECT_FALSE(provider(2, true, &password)) << "cancelled";
  EXPECT_EQ(prompt.asked_wrong, (std::vector<bool>{false, true, true}));
  ScriptedPrompt long_one({std::u16string(300, u'x')});
  ASSERT_TRUE(window::PromptingPasswordProvider(long_one)(0, false, &password));
  EXPECT_EQ(password.size(), 255u) << "at most 255 bytes";
}

TEST(RepaintPace, WaitsThreeTimesTheLastPaintsCost) {
  using namespace std::chrono_literals;
  using Clock = window::RepaintPace::Clock;
  const Clock::time_point t0{};
  window::RepaintPace pace;
  // Unpaced: every repaint is made.
  EXPECT_TRUE(pace.Due(t0, false));
  pace.Painted(t0, t0 + 80ms);
  EXPECT_TRUE(pace.Due(t0 + 81ms, false));

  struct Step {
    std::chrono::milliseconds at;  // when the repaint is asked for, since t0
    bool completes;
    bool due;
  };
  // A paint of 80 ms from 0 to 80: the next is due 240 ms after it ended; a floor of 16 ms
  // rules only when paints are cheaper than a third of it; the completing one is always made.
  window::RepaintPace paced;
  paced.SetPaced(16ms);
  EXPECT_TRUE(paced.Due(t0, false)) << "the first repaint is made";
  paced.Painted(t0, t0 + 80ms);
  const Step steps[] = {{100ms, false, false}, {319ms, false, false}, {320ms, false, true}, {200ms, true, true}};
  for (const Step& s : steps) EXPECT_EQ(paced.Due(t0 + s.at, s.completes), s.due) << s.at.count();
  paced.Painted(t0 + 320ms, t0 + 322ms);  // a cheap paint: the floor rules
  EXPECT_FALSE(paced.Due(t0 + 330ms, false));
  EXPECT_TRUE(paced.Due(t0 + 338ms, false));
  EXPECT_EQ(paced.paints(), 2);
  EXPECT_EQ(paced.paint_nanoseconds(), 82'000'000);

  // Over a run of rows of 1 ms each with paints of 80 ms, painting takes at most a quarter
  // (besides the first paint and the one that completes the bar).
  window::RepaintPace run;
  run.SetPaced(16ms);
  Clock::time_point now = t0;
  std::chrono::nanoseconds painting{};
  for (int row = 0; row < 20000; ++row) {
    now += 1ms;
    if (run.Due(now, row == 19999)) {
      run.Painted(now, now + 80ms);
      now += 80ms;
      painting += 80ms;
    }
  }
  EXPECT_LE((painting - 160ms) * 4, now - t0);
  EXPECT_GT(run.paints(), 20);
}

}  // namespace
