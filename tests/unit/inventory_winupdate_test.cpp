// Windows Update runs: the script's lines as run states and the texts the
// technician sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "inventory/inventory.h"

namespace {

// Plays script output to inventory::consume and checks the run it returns and the runs it reports
// on the way. Output serves the text in pieces, the consume helper adds a fixed clock and an error
// text, and Run collects both results. A run starts with inventory::NewRun and follows the
// script's state lines until one says "done" or "failed"; output that ends without such a line
// also makes it "failed".
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(AV_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Output handed out in small pieces, as a pipe does; counts what was read.
struct Output {
  std::string text;
  // After a run this is also the count of bytes read, which the draining test compares with the
  // size of the text.
  size_t pos = 0;
  // Lines do not line up with the pieces, so a longer output can arrive with a line torn across
  // two reads.
  size_t piece = 7000;
  inventory::ReadFunc reader() {
    // The lambda holds this, so the Output has to outlive the reading and must not be moved
    // meanwhile.
    return [this](char* b, size_t n) -> base::Result<size_t> {
      // At the end of the text k becomes 0, which tells the reader that the output is over. With
      // 10000 bytes and a buffer of at least 7000 the calls return 7000, 3000 and 0.
      size_t k = std::min({n, piece, text.size() - pos});
      std::memcpy(b, text.data() + pos, k);
      pos += k;
      return k;
    };
  }
};

struct Run {
  inventory::UpdateRun final;
  std::vector<inventory::UpdateRun> progress;
};

Run consume(const std::string& action, std::string output, std::string errTail = "") {
  Output out{std::move(output)};
  Run r;
  // The clock gives 1766300100, 100 seconds after the start handed to NewRun below, so a finish
  // time taken from the start would be noticed.
  r.final = inventory::consume(
      out.reader(), [] { return int64_t{1766300100}; },
      [&](const inventory::UpdateRun& u) { r.progress.push_back(u); }, [&] { return errTail; },
      inventory::NewRun(action, "Tom", 1766300000));
  return r;
}

TEST(WindowsUpdateRun, NewRunAndActive) {
  auto r = inventory::NewRun("install", "Tom", 42);
  EXPECT_EQ(r.Action, "install");
  EXPECT_EQ(r.State, "searching");
  EXPECT_EQ(r.Message, "Suche nach Updates …");
  EXPECT_EQ(r.Technician, "Tom");
  EXPECT_EQ(r.StartedAt, 42);
  for (auto [state, active] : std::vector<std::pair<const char*, bool>>{
           {"searching", true}, {"downloading", true}, {"installing", true}, {"done", false}, {"failed", false},
           {"", false}}) {
    r.State = state;
    EXPECT_EQ(inventory::Active(r), active) << state;
  }
  // The empty technician and the zero start are left out, while the counts and the reboot flag are
  // written even at zero or false. The whole text is compared, so the member order is fixed too.
  EXPECT_EQ(inventory::Encode(inventory::NewRun("search", "", 0)),
            R"({"action":"search","state":"searching","message":"Suche nach Updates …","found":0,"installed":0,"failed":0,"reboot_required":false})");
}

TEST(WindowsUpdateRun, RecordedRunsEndWithTheirTexts) {
  struct Case {
    const char *fixture, *action;
    std::string state, message;
    int found, installed, failed;
    bool reboot;
    // Counts the first "searching" and the final state as well, so a run that finds nothing makes
    // 2.
    size_t progressCalls;
  } cases[] = {
      {"winupdate_search.txt", "search", "done", "3 Update(s) verfügbar. Ein Neustart ist erforderlich.", 3, 0, 0,
       true, 2},
      // The "searching" line after "done" ends the reading and is not applied.
      {"winupdate_install.txt", "install", "done",
       "4 von 5 Update(s) installiert. 1 nicht installiert. Ein Neustart ist erforderlich.", 5, 4, 1, true, 4},
      {"winupdate_interactive.txt", "install", "done",
       "Die gefundenen Updates erfordern eine Eingabe am Computer und können nicht automatisch installiert werden.", 2,
       0, 0, false, 2},
      {"winupdate_none.txt", "install", "done", "Keine ausstehenden Updates gefunden.", 0, 0, 0, false, 2},
      {"winupdate_none.txt", "search", "done", "Keine ausstehenden Updates gefunden.", 0, 0, 0, false, 2},
      // "found" 0 in the failed event keeps the count of "downloading".
      {"winupdate_download_failed.txt", "install", "failed", "Die Updates konnten nicht heruntergeladen werden.", 2, 0,
       0, false, 3},
      {"winupdate_error.txt", "install", "failed", "Ausnahme von HRESULT: 0x8024402C (0x8024402C)", 0, 0, 0, false, 2},
      // A failing COM call as Windows PowerShell 5.1 reports it: its own
      // wrapper's text, the Windows Update code of the inner exception.
      {"winupdate_com_error.txt", "search", "failed",
       "Ausnahme beim Aufrufen von \"Search\" mit 1 Argument(en):  \"Ausnahme von HRESULT: 0x8024402C\" (0x8024402C)", 0,
       0, 0, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.action);
    auto r = consume(c.action, fixture(c.fixture));
    EXPECT_EQ(r.final.State, c.state);
    EXPECT_EQ(r.final.Message, c.message);
    EXPECT_EQ(r.final.Found, c.found);
    EXPECT_EQ(r.final.Installed, c.installed);
    EXPECT_EQ(r.final.Failed, c.failed);
    EXPECT_EQ(r.final.RebootRequired, c.reboot);
    EXPECT_EQ(r.final.FinishedAt, 1766300100);
    EXPECT_EQ(r.final.Technician, "Tom");
    ASSERT_EQ(r.progress.size(), c.progressCalls);
    EXPECT_EQ(r.progress.back(), r.final);
  }
}

TEST(WindowsUpdateRun, StepsOfAnInstallation) {
  auto r = consume("install", fixture("winupdate_install.txt"));
  ASSERT_EQ(r.progress.size(), 4u);
  EXPECT_EQ(r.progress[0].Message, "Suche nach Updates …");
  EXPECT_EQ(r.progress[1].State, "downloading");
  EXPECT_EQ(r.progress[1].Message, "5 Update(s) werden heruntergeladen …");
  EXPECT_EQ(r.progress[1].Titles.size(), 5u);
  // Still 0 while the run is active; the time is set when the run ends.
  EXPECT_EQ(r.progress[1].FinishedAt, 0);
  EXPECT_EQ(r.progress[2].State, "installing");
  EXPECT_EQ(r.progress[2].Message, "5 Update(s) werden installiert …");
}

TEST(WindowsUpdateRun, ScriptsThatEndBadly) {
  struct Case {
    const char* name;
    // errTail is put behind the sentence after a blank, and an empty one leaves no blank at the
    // end.
    std::string output, errTail, message;
  } cases[] = {
      {"no final event", fixture("winupdate_cut.txt"), "Zugriff verweigert",
       "Die Windows-Update-Funktion wurde unerwartet beendet. Zugriff verweigert"},
      {"nothing at all", "", "", "Die Windows-Update-Funktion wurde unerwartet beendet."},
      {"failed without message", "{\"state\":\"failed\"}\n", "", "Die Windows-Update-Funktion meldete einen Fehler."},
      {"a line over 1 MiB", "{\"state\":\"searching\"}\n{\"state\":\"done\",\"titles\":[\"" +
                                std::string(inventory::kMaxLine, 'x') + "\"]}\n{\"state\":\"done\"}\n",
       "", "Die Windows-Update-Funktion wurde unerwartet beendet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = consume("install", c.output, c.errTail);
    // A run without a usable final line is closed as failed, so it is not left in a state that
    // Active counts as running. The good "done" behind the overlong line does not rescue its run.
    EXPECT_EQ(r.final.State, "failed");
    EXPECT_EQ(r.final.Message, c.message);
    EXPECT_EQ(r.final.FinishedAt, 1766300100);
  }
}

TEST(WindowsUpdateRun, LinesThatAreNoEvents) {
  std::string out =
      "\xEF\xBB\xBF{\"state\":\"searching\"}\r\n"
      "WARNUNG: {\"state\":\"failed\"}\n"
      "{\"state\":\"downloading\",\"found\":\"2\"}\n"  // wrong type: not an event
      "{kaputt\n"
      "{\"state\":\"pausing\",\"found\":9}\n"  // unknown state changes nothing
      "  {\"state\":\"done\",\"found\":1,\"installed\":1,\"titles\":[\"A\"]}";  // last line without a break
  auto r = consume("install", out);
  // The "failed" after "WARNUNG: " did not end the run: a line has to start with its object, apart
  // from blanks and a BOM.
  EXPECT_EQ(r.final.State, "done");
  EXPECT_EQ(r.final.Message, "1 von 1 Update(s) installiert.");
  EXPECT_EQ(r.final.Titles, std::vector<std::string>{"A"});
}

// After the end of reading the rest is drained, so the script never blocks.
TEST(WindowsUpdateRun, DrainsTheRestOfTheOutput) {
  Output out{"{\"state\":\"done\"}\n" + std::string(3 * 1048576, 'z')};
  // The progress and error text callbacks may both be null.
  auto run = inventory::consume(out.reader(), [] { return int64_t{1}; }, nullptr, nullptr,
                                inventory::NewRun("search", "", 0));
  EXPECT_EQ(run.State, "done");
  // The reader gives out the 3 MiB behind the final line only on request, so equality shows that
  // reading went on to the end.
  EXPECT_EQ(out.pos, out.text.size());
}

}  // namespace
