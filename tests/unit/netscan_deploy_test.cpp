#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>

#include "netscan/deploy.h"
#include "netscan/deploy_script.h"

namespace netscan {
namespace {

DeployRun startRun(std::initializer_list<const char*> targets) {
  DeployRun run;
  run.State = "running";
  run.Technician = "Anna";
  run.StartedAt = 100;
  for (const char* t : targets) run.Results.push_back({t, "running", ""});
  return run;
}

struct Output {
  std::deque<std::string> chunks;
  int reads = 0;
  readFunc reader() {
    return [this]() -> std::optional<std::string> {
      reads++;
      if (chunks.empty()) return std::nullopt;
      std::string c = std::move(chunks.front());
      chunks.pop_front();
      return c;
    };
  }
};

TEST(DeployLines, EventsFillResultsOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<DeployResult> want;
  } cases[] = {
      {"only the first reported",
       {"{\"target\":\"10.0.0.1\",\"state\":\"done\",\"message\":\"ok\"}\n"},
       {{"10.0.0.1", "done", "ok"},
        {"10.0.0.2", "failed", "Es wurde kein Ergebnis gemeldet. Zugriff verweigert"},
        {"10.0.0.1", "failed", "Es wurde kein Ergebnis gemeldet. Zugriff verweigert"}}},
      {"a target listed twice, split lines, a byte order mark and noise",
       {"WARNUNG: irgendwas\r\n\xEF\xBB\xBF {\"target\":\"10.0.0.1\",\"sta", "te\":\"failed\",\"message\":\"x\"}\r\n",
        "{\"target\":\"10.0.0.9\",\"state\":\"done\"}\n{\"target\":\"10.0.0.2\",\"state\":\"running\"}\n",
        "{not json}\n{\"target\":\"10.0.0.1\",\"state\":\"done\"}\n{\"target\":\"10.0.0.2\",\"state\":\"done\",\"message\":\"y\"}"},
       {{"10.0.0.1", "failed", "x"}, {"10.0.0.2", "done", "y"}, {"10.0.0.1", "done", "Der Befehl wurde ausgeführt."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Output out;
    out.chunks.assign(c.chunks.begin(), c.chunks.end());
    std::vector<DeployRun> reports;
    DeployRun run = consumeDeploy(
        out.reader(), [] { return int64_t{200}; }, [&](DeployRun r) { reports.push_back(r); },
        [] { return std::string("  Zugriff verweigert \n"); }, startRun({"10.0.0.1", "10.0.0.2", "10.0.0.1"}));
    EXPECT_EQ(run.State, "done");
    EXPECT_EQ(run.FinishedAt, 200);
    EXPECT_EQ(run.Results, c.want);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), run);
    // A result that a report shows final stays as it was.
    for (const auto& r : reports) {
      for (size_t i = 0; i < r.Results.size(); i++) {
        if (r.Results[i].State != "running") {
          EXPECT_EQ(r.Results[i], run.Results[i]);
        }
      }
    }
  }
}

// A target's remote output, as the script reports it, judged.
TEST(DeployOutput, ExitCodeReports) {
  struct Case {
    const char* output;
    judged want;
  } cases[] = {
      {"", {"done", "Der Befehl wurde ausgeführt."}},
      {"  \r\n", {"done", "Der Befehl wurde ausgeführt."}},
      {"Dienst neu gestartet", {"done", "Dienst neu gestartet"}},
      {"Installation beendet. Exitcode: 0", {"done", "Erfolgreich installiert!"}},
      {"exitcode:0\r\n", {"done", "Erfolgreich installiert!"}},
      {"EXITCODE: -0", {"done", "Erfolgreich installiert!"}},
      {"Exitcode: 0\nNeustart folgt", {"done", "Exitcode: 0\nNeustart folgt"}},
      {"Setup\nExitcode: 1603\nEnde", {"failed", "Der Installer meldete Exitcode: 1603."}},
      {"Exitcode:\t-2147023293", {"failed", "Der Installer meldete Exitcode:\t-2147023293."}},
      // A prerequisite's code first, the product's last: the last one counts.
      {"VC-Runtime: Exitcode: 0\nProdukt: Exitcode: 1603", {"failed", "Der Installer meldete Exitcode: 1603."}},
      {"Versuch 1: Exitcode: 1618\nVersuch 2: Exitcode: 0", {"done", "Erfolgreich installiert!"}},
      // Longer than any integer type: still a non-zero code, not a cast error.
      {"Exitcode: 123456789012345678901234567890", {"failed", "Der Installer meldete Exitcode: 123456789012345678901234567890."}},
      {"Exitcode: 0000000000000000000000000000000", {"done", "Erfolgreich installiert!"}},
      {"Exitcode: keiner", {"done", "Exitcode: keiner"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    judged got = judgeOutput(c.output);
    EXPECT_EQ(got.state, c.want.state);
    EXPECT_EQ(got.message, c.want.message);
  }
}

// The script reports every command that ran as "done" with its output; the
// judging happens as the line is read.
TEST(DeployLines, DoneEventsAreJudged) {
  Output out;
  out.chunks = {"{\"target\":\"a\",\"state\":\"done\",\"message\":\"Exitcode: 0\\nExitcode: 1603\"}\n",
                "{\"target\":\"b\",\"state\":\"done\",\"message\":\"MSI fertig, Exitcode: 0\"}\n",
                "{\"target\":\"c\",\"state\":\"failed\",\"message\":\"Exitcode: 0\"}\n"};
  DeployRun run = consumeDeploy(out.reader(), [] { return int64_t{1}; }, [](DeployRun) {},
                                [] { return std::string(); }, startRun({"a", "b", "c"}));
  EXPECT_EQ(run.Results, (std::vector<DeployResult>{{"a", "failed", "Der Installer meldete Exitcode: 1603."},
                                                    {"b", "done", "Erfolgreich installiert!"},
                                                    {"c", "failed", "Exitcode: 0"}}));
}

// The lines of a run of the deployment script as Windows PowerShell 5.1
// writes them (its JSON writer escapes the apostrophe), with a warning
// between them.
TEST(DeployLines, RecordedScriptOutput) {
  std::ifstream f(std::string(AV_FIXTURES) + "/deploy_lines.txt", std::ios::binary);
  Output out;
  out.chunks.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(out.chunks.front().size(), 100u);
  DeployRun run = consumeDeploy(out.reader(), [] { return int64_t{2}; }, [](DeployRun) {},
                                [] { return std::string(); },
                                startRun({"pc-01", "pc-02", "pc-03", "pc-04", "pc-05", "pc-06", "pc-07"}));
  EXPECT_EQ(run.Results,
            (std::vector<DeployResult>{
                {"pc-01", "done", "Erfolgreich installiert!"},
                {"pc-02", "failed", "Der Installer meldete Exitcode: 1603."},
                {"pc-03", "failed",
                 "Beim Verbinden mit dem Remoteserver \"pc-03\" ist folgender Fehler aufgetreten: Zugriff verweigert"},
                {"pc-04", "done", "Der Befehl wurde ausgeführt."},
                {"pc-05", "failed", "Der Installer meldete Exitcode: 18446744073709551615."},
                {"pc-06", "done", "Dienst 'Spooler' neu gestartet"},
                {"pc-07", "failed", "Es wurde kein Ergebnis gemeldet."},
            }));
}

TEST(DeployLines, OutputLimitsEndTheReadingButNotTheScript) {
  Output out;
  out.chunks = {std::string(kMaxDeployLine + 1, 'x'), "\n{\"target\":\"a\",\"state\":\"done\"}\n", "more", "and more"};
  DeployRun run = consumeDeploy(
      out.reader(), [] { return int64_t{1}; }, [](DeployRun) {}, [] { return std::string(); }, startRun({"a"}));
  EXPECT_EQ(run.Results[0].State, "failed");  // the line after the overlong one is not read
  EXPECT_EQ(run.Results[0].Message, "Es wurde kein Ergebnis gemeldet.");
  EXPECT_EQ(out.reads, 5);  // the rest was drained until the end

  Output big;
  for (int i = 0; i < 5; i++) big.chunks.push_back(std::string(1 << 20, '\n'));
  big.chunks.push_back("{\"target\":\"a\",\"state\":\"done\"}\n");
  DeployRun after = consumeDeploy(
      big.reader(), [] { return int64_t{1}; }, [](DeployRun) {}, [] { return std::string(); }, startRun({"a"}));
  EXPECT_EQ(after.Results[0].State, "failed");  // beyond the 4 MiB
}

TEST(DeployLines, FailedPreparationFailsEveryOpenResult) {
  DeployRun run = startRun({"10.0.0.1", "10.0.0.2"});
  run.Results[0] = {"10.0.0.1", "done", "ok"};
  std::vector<DeployRun> reports;
  DeployRun failed = failDeploy(run, base::Error("write deploy.ps1: permission denied"),
                                [&](DeployRun r) { reports.push_back(r); });
  EXPECT_EQ(failed.State, "failed");
  EXPECT_GT(failed.FinishedAt, 0);
  EXPECT_EQ(failed.Results[0], (DeployResult{"10.0.0.1", "done", "ok"}));
  EXPECT_EQ(failed.Results[1], (DeployResult{"10.0.0.2", "failed", "write deploy.ps1: permission denied"}));
  ASSERT_EQ(reports.size(), 1u);
}

TEST(DeployLines, StandardErrorTail) {
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  } cases[] = {
      {"  kurz \r\n", 300, "kurz"},
      {"abcdef", 3, "def"},
      {"x\xC3\xBC" "ab", 3, "ab"},        // the cut "ü" goes
      {"x\xE2\x82\xAC" "ab", 4, "ab"},   // the cut "€" goes
      {"x\xC3\xBC" "ab", 4, "\xC3\xBC" "ab"},
      {"\t \n", 300, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tail(c.text, c.n), c.want) << c.text;
}

// The two scripts agree with the runner on the saved list: the deployment
// script saves it before it changes the list and deletes it only after it
// has set the list back; the restore script reads the same file.
TEST(DeployScripts, SaveTheListBeforeChangingIt) {
  const std::string deploy(kDeployScript), restore(kRestoreScript);
  const std::string saved = std::string("'") + kTrustedHostsSaved + "'";
  ASSERT_NE(deploy.find(saved), std::string::npos);
  ASSERT_NE(restore.find(saved), std::string::npos);
  size_t save = deploy.find("WriteAllText($saved");
  size_t change = deploy.find("Set-Item WSMan:\\localhost\\Client\\TrustedHosts");
  size_t setBack = deploy.rfind("Set-Item WSMan:\\localhost\\Client\\TrustedHosts");
  size_t remove = deploy.find("Remove-Item -LiteralPath $saved");
  ASSERT_NE(save, std::string::npos);
  ASSERT_NE(remove, std::string::npos);
  EXPECT_LT(save, change);
  EXPECT_LT(change, setBack);
  EXPECT_LT(setBack, remove);
  EXPECT_LT(restore.find("Set-Item WSMan:\\localhost\\Client\\TrustedHosts"), restore.find("Remove-Item -LiteralPath $saved"));
}

}  // namespace
}  // namespace netscan
