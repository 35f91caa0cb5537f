// set-host-password and configure-host-access with the system replaced: what
// each start does with and without rights, what ends quietly, what ends in a
// message box, and what the dialogs are given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "config/config.h"
#include "cmd/hostsettings.h"
#include "config_temp_folder.h"
#include "devserver/devserver.h"
#include "net/websocket.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kCerts = CERTS_DIR;

// The system as the commands see it, recording what they asked for.
struct FakeSystem {
  TempFolder dir;
  bool elevated = true;
  base::Status elevation;  // what the raised start reports
  std::vector<std::string> raisedWith;
  std::vector<std::pair<std::string, std::string>> boxes;  // (text, title)
  // What the person does in the password dialog: the entries of each submit,
  // then closes it.
  std::vector<std::pair<std::string, std::string>> typed;
  std::vector<std::string> answers;  // the dialog's status after each submit
  std::string heading;
  // The access dialog: what the person sees after the first load.
  std::optional<base::Result<hostaccess::HostAccess>> loaded;

  cmd::HostSettingsSystem system() {
    cmd::HostSettingsSystem s;
    s.elevated = [this] { return elevated; };
    s.runElevated = [this](const std::string& p) {
      raisedWith.push_back(p);
      return elevation;
    };
    s.passwordDialog = [this](const platform::HostPasswordDialog& d) -> base::Result<bool> {
      heading = d.Heading;
      bool stored = false;
      for (const auto& [a, b] : typed) {
        auto st = d.Submit(a, b);
        answers.push_back(st ? d.Success : st.error().message());
        stored = stored || st.has_value();
      }
      return stored;
    };
    s.accessDialog = [this](const platform::HostAccessDialog& d) -> base::Status {
      loaded = d.Load(base::Context::Background());
      return {};
    };
    s.errorBox = [this](const std::string& text, const std::string& title) { boxes.emplace_back(text, title); };
    s.configPath = dir.File("agent.json");
    s.hashPath = dir.File("host-password.hash");
    s.executable = "C:\\Programme\\Ambervolta\\ambervolta-agent.exe";
    return s;
  }
  void registered(const std::string& server = "https://127.0.0.1:1") {
    ASSERT_TRUE(config::SaveConfig(dir.File("agent.json"), {server, "dev-1", "tok-1"}));
  }
};

using Command = base::Status (*)(const cmd::HostSettingsSystem&, const std::vector<std::string>&);

TEST(HostSettingsCommands, StartsAndRights) {
  struct Case {
    const char* name;
    Command command;
    std::vector<std::string> args;
    bool elevated;
    base::Status elevation;
    const char* error;   // empty: exit status 0
    const char* raised;  // parameters of the raised start, empty: none
    const char* box = nullptr;  // the message box's text when it differs from the error's: a sentence
  } cases[] = {
      {"password raises itself", cmd::setHostPassword, {}, false, {}, "", "set-host-password --elevated"},
      {"access raises itself", cmd::configureHostAccess, {}, false, {}, "", "configure-host-access --elevated"},
      {"declined prompt", cmd::setHostPassword, {}, false, base::Fail(platform::ErrCancelled), "",
       "set-host-password --elevated"},
      {"declined prompt, access", cmd::configureHostAccess, {}, false, base::Fail(platform::ErrCancelled), "",
       "configure-host-access --elevated"},
      {"shell fails", cmd::setHostPassword, {}, false, base::Fail("ShellExecuteEx: kaputt"),
       "Windows-Administratorrechte anfordern: ShellExecuteEx: kaputt", "set-host-password --elevated"},
      {"raised without rights", cmd::setHostPassword, {"--elevated"}, false, {},
       "zum Setzen des Host-Kennworts sind Windows-Administratorrechte nötig. Bitte in einer Eingabeaufforderung, "
       "die mit „Als Administrator ausführen“ geöffnet wurde, \"C:\\Programme\\Ambervolta\\ambervolta-agent.exe\" "
       "set-host-password eingeben.",
       "",
       "Zum Setzen des Host-Kennworts sind Windows-Administratorrechte nötig. Bitte in einer Eingabeaufforderung, "
       "die mit „Als Administrator ausführen“ geöffnet wurde, \"C:\\Programme\\Ambervolta\\ambervolta-agent.exe\" "
       "set-host-password eingeben."},
      {"raised without rights, access", cmd::configureHostAccess, {"--elevated"}, false, {},
       "zum Verwalten der Host-Freigaben sind Windows-Administratorrechte nötig. Bitte in einer "
       "Eingabeaufforderung, die mit „Als Administrator ausführen“ geöffnet wurde, "
       "\"C:\\Programme\\Ambervolta\\ambervolta-agent.exe\" configure-host-access eingeben.",
       "",
       "Zum Verwalten der Host-Freigaben sind Windows-Administratorrechte nötig. Bitte in einer "
       "Eingabeaufforderung, die mit „Als Administrator ausführen“ geöffnet wurde, "
       "\"C:\\Programme\\Ambervolta\\ambervolta-agent.exe\" configure-host-access eingeben."},
      {"password on the command line", cmd::setHostPassword, {"geheim123456789"}, true, {},
       "das Host-Kennwort wird ausschließlich im Einrichtungsdialog eingegeben", "",
       "Das Host-Kennwort wird ausschließlich im Einrichtungsdialog eingegeben"},
      {"two arguments", cmd::setHostPassword, {"--elevated", "x"}, false, {},
       "das Host-Kennwort wird ausschließlich im Einrichtungsdialog eingegeben", "",
       "Das Host-Kennwort wird ausschließlich im Einrichtungsdialog eingegeben"},
      {"access argument", cmd::configureHostAccess, {"--tenant=x"}, true, {},
       "Host-Freigaben werden ausschließlich im lokalen Einstellungsdialog verwaltet", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    fake.elevated = c.elevated;
    fake.elevation = c.elevation;
    auto st = c.command(fake.system(), c.args);
    const char* title = c.command == cmd::setHostPassword ? "Ambervolta Host-Kennwort" : "Ambervolta Host – Freigaben";
    if (*c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_THAT(fake.boxes, ElementsAre(std::pair<std::string, std::string>(c.box ? c.box : c.error, title)));
    } else {
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_TRUE(fake.boxes.empty());
    }
    if (*c.raised) {
      EXPECT_THAT(fake.raisedWith, ElementsAre(c.raised));
    } else {
      EXPECT_TRUE(fake.raisedWith.empty());
    }
  }
}

TEST(HostSettingsCommands, NeedTheStoredRegistration) {
  for (Command command : {cmd::setHostPassword, cmd::configureHostAccess}) {
    FakeSystem fake;  // no agent.json
    auto st = command(fake.system(), {"--elevated"});
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), StartsWith("zuerst muss der Ambervolta Host installiert und registriert sein: "));
    EXPECT_TRUE(base::Is(st.error(), config::ErrNotExist)) << st.error().message();
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_THAT(fake.boxes[0].first, StartsWith("Zuerst muss der Ambervolta Host installiert und registriert sein: "));
  }
}

TEST(HostPasswordCommand, SubmitAnswersThenStores) {
  ASSERT_GE(sodium_init(), 0);
  FakeSystem fake;
  fake.registered();
  fake.typed = {{"", ""},
                {"kurz", "kurz"},
                {"richtiges Kennwort", "richtiges kennwort"},
                {std::string(1025, 'x'), std::string(1025, 'x')},
                {"richtiges Kennwort", "richtiges Kennwort"}};
  auto st = cmd::setHostPassword(fake.system(), {});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(fake.raisedWith.empty());
  EXPECT_EQ(fake.heading, "Host-Kennwort festlegen");
  EXPECT_THAT(fake.answers, ElementsAre("Bitte ein neues Host-Kennwort eingeben.",
                                        "Das Host-Kennwort muss mindestens 12 Zeichen lang sein.",
                                        "Die beiden Kennwörter stimmen nicht überein.",
                                        "Das Host-Kennwort ist zu lang (höchstens 1024 Bytes).",
                                        "Host-Kennwort gespeichert. Es gilt ab der nächsten Fernwartungsverbindung."));
  auto hash = config::readWholeFile(fake.dir.File("host-password.hash"));
  ASSERT_TRUE(hash);
  EXPECT_EQ(crypto_pwhash_str_verify(hash->c_str(), "richtiges Kennwort", 18), 0);

  // With a stored password the heading changes; closing without saving ends quietly.
  fake.typed.clear();
  fake.answers.clear();
  st = cmd::setHostPassword(fake.system(), {"--elevated"});
  EXPECT_TRUE(st);
  EXPECT_EQ(fake.heading, "Host-Kennwort ändern");
  EXPECT_TRUE(fake.boxes.empty());
  // configureHostPassword itself reports the cancellation.
  auto work = cmd::configureHostPassword(fake.system(), {});
  ASSERT_FALSE(work);
  EXPECT_TRUE(base::Is(work.error(), platform::ErrCancelled));
}

TEST(HostPasswordCommand, StoreFailureIsTheAnswer) {
  FakeSystem fake;
  fake.registered();
  auto sys = fake.system();
  sys.hashPath = fake.dir.File("missing-folder/host-password.hash");
  fake.typed = {{"richtiges Kennwort", "richtiges Kennwort"}};
  auto st = cmd::setHostPassword(sys, {});
  EXPECT_TRUE(st);  // closed without a stored password: cancelled
  ASSERT_EQ(fake.answers.size(), 1u);
  EXPECT_THAT(fake.answers[0], StartsWith("Host-Kennwort konnte nicht gespeichert werden: "));
}

TEST(HostAccessCommand, DialogLoadsTheRulesOfTheRegisteredDevice) {
  ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem"));
  devserver::Options o;
  o.certFile = kCerts + "/server.pem";
  o.keyFile = kCerts + "/server.key";
  o.devices = {{"dev-1", "tok-1"}};
  auto server = devserver::Server::Start(o);
  ASSERT_TRUE(server) << server.error().message();
  (*server)->HostAccessRules().SetAccess("dev-1", {{"Alpha AG"}, true});

  FakeSystem fake;
  fake.registered((*server)->Origin());
  auto st = cmd::configureHostAccess(fake.system(), {"--elevated"});
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(fake.loaded);
  ASSERT_TRUE(*fake.loaded) << fake.loaded->error().message();
  EXPECT_EQ(**fake.loaded, (hostaccess::HostAccess{{"Alpha AG"}, true}));
  (void)net::TrustExtraRoots("");
}

}  // namespace
