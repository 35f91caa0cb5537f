#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/commands.h"
#include "cmd/flags.h"

#ifndef _WIN32
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#endif

namespace {

using ::testing::HasSubstr;

struct Parsed {
  std::string mode, server;
  bool version = false;
  std::vector<std::string> rest;
};

base::Result<Parsed> parse(std::vector<std::string> args, std::string* errOut = nullptr) {
  Parsed p;
  cmd::FlagSet fs("ambervolta-agent");
  fs.String(&p.mode, "mode", "quicksupport", "quicksupport | host | helper | manage");
  fs.String(&p.server, "server", "https://default.example", "server URL (quicksupport)");
  fs.Bool(&p.version, "version", false, "print version");
  std::string err;
  auto st = fs.Parse(args, err);
  if (errOut) *errOut = err;
  if (!st) return base::Fail(st.error());
  p.rest = fs.Args();
  return p;
}

TEST(Flags, AcceptsTheFormsOfGoFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    bool version;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "quicksupport", false, {}},
      {{"--mode=host"}, "host", false, {}},
      {{"-mode", "helper"}, "helper", false, {}},
      {{"--mode", "x", "--version"}, "x", true, {}},
      {{"-version=false"}, "quicksupport", false, {}},
      {{"--version", "true"}, "quicksupport", true, {"true"}},  // booleans take no separate value
      {{"--mode=a", "stray", "--version"}, "a", false, {"stray", "--version"}},
      {{"--", "--version"}, "quicksupport", false, {"--version"}},
      {{"-", "--version"}, "quicksupport", false, {"-", "--version"}},
      {{"--mode="}, "", false, {}},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    ASSERT_TRUE(p) << ::testing::PrintToString(c.args) << ": " << p.error().message();
    EXPECT_EQ(p->mode, c.mode) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p->version, c.version) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p->rest, c.rest) << ::testing::PrintToString(c.args);
  }
}

TEST(Flags, ErrorsCarryGoTextsAndPrintUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"--mode"}, "flag needs an argument: -mode"},
      {{"---mode=x"}, "bad flag syntax: ---mode=x"},
      {{"-version=maybe"}, "invalid boolean value \"maybe\" for -version: parse error"},
      {{"-h"}, "flag: help requested"},
      {{"--help"}, "flag: help requested"},
  };
  for (const auto& c : cases) {
    std::string out;
    auto p = parse(c.args, &out);
    ASSERT_FALSE(p) << c.err;
    EXPECT_EQ(p.error().message(), c.err);
    EXPECT_THAT(out, HasSubstr("Usage of ambervolta-agent:\n"));
    EXPECT_THAT(out, HasSubstr("  -mode string\n    \tquicksupport | host | helper | manage (default \"quicksupport\")\n"));
    EXPECT_THAT(out, HasSubstr("  -version\n    \tprint version\n"));
  }
  EXPECT_TRUE(base::Is(parse({"-help"}).error(), cmd::ErrHelp));
}

TEST(OpenWebsite, ConfirmationAddressPattern) {
  const std::string key43(43, 'A');
  struct Case {
    std::string addr;
    bool ok;
  } cases[] = {
      {"https://portal.example/host-enrollment#enroll=" + key43, true},
      {"https://portal.example:8443/host-enrollment#enroll=" + std::string(42, '_') + "-", true},
      {"https://portal.example/host-enrollment#enroll=" + std::string(42, 'A'), false},
      {"https://portal.example/host-enrollment#enroll=" + std::string(44, 'A'), false},
      {"http://portal.example/host-enrollment#enroll=" + key43, false},
      {"https://portal.example/other#enroll=" + key43, false},
      {"https://portal.example:123456/host-enrollment#enroll=" + key43, false},
      {"https://portal.example/host-enrollment#enroll=" + std::string(42, 'A') + "+", false},
      {"https://portal.example/host-enrollment#enroll=" + key43 + "\n", false},
      {"https://portal.example:/host-enrollment#enroll=" + key43, false},
      {"https:///host-enrollment#enroll=" + key43, false},
      {"https://portal.example/host-enrollment#enroll=", false},
      {"", false},
      // Long addresses, as a caller may pass them: a matcher that recurses
      // per character runs out of stack on these.
      {"https://" + std::string(27000, 'a') + "/host-enrollment#enroll=" + key43, true},
      {"https://" + std::string(27000, '.') + ":1/host-enrollment#enroll=" + key43, true},
      {"https://portal.example/host-enrollment#enroll=" + std::string(27000, 'A'), false},
      {"https://" + std::string(200000, '-'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd::isConfirmationAddress(c.addr), c.ok) << c.addr.substr(0, 80);
}

#ifndef _WIN32
struct Outcome {
  int status;
  std::string out, err;
};

std::string quoteArg(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Outcome runAgent(const std::vector<std::string>& args) {
  std::string errFile = ::testing::TempDir() + "agent-stderr.txt";
  std::string cmdline = AGENT_EXE;
  for (const auto& a : args) cmdline += " " + quoteArg(a);
  cmdline += " 2>" + errFile;
  Outcome o{};
  FILE* p = popen(cmdline.c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
  int st = pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  o.err = ss.str();
  return o;
}

TEST(Entry, ExitStatusAndTheTwoErrorLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: success
  } cases[] = {
      {{"host"}, "unbekannter Befehl \"host\""},
      {{""}, "unbekannter Befehl \"\""},
      {{"--mode=nonsense"}, "unbekannter Modus \"nonsense\""},
      {{"--mode=manage"}, "--mode=manage gibt es nur unter macOS"},
      {{"--mode=host"}, "--mode=host läuft nur als Windows-Dienst; zur Installation den Installer verwenden"},
      {{"collect-file-drag", "x"}, "collect-file-drag erwartet keine Argumente"},
      {{"open-website", "a", "b"}, "open-website erwartet keine Argumente oder eine Bestätigungsadresse"},
      {{"--bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    auto o = runAgent(c.args);
    EXPECT_EQ(o.status, 1) << c.error;
    EXPECT_THAT(o.err, ::testing::ContainsRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                "ambervolta-agent: "));
    EXPECT_THAT(o.err, HasSubstr("ambervolta-agent: " + c.error + "\n"));
    EXPECT_THAT(o.err, ::testing::EndsWith("\nFehler: " + c.error + "\n"));
  }
}

TEST(Entry, VersionWinsOverEverythingElse) {
  for (auto args : {std::vector<std::string>{"--version"}, {"--version", "--mode=nonsense"}, {"-version=true"}}) {
    auto o = runAgent(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "1.0.36\n");
    EXPECT_EQ(o.err, "");
  }
}
#endif

}  // namespace
