#include "config/config.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/text.h"
#include "config/config_settings.h"
#include "config/private_file.h"
#include "protocol/json.h"

namespace config {

const base::Error ErrNotExist = base::Sentinel("file does not exist");
const base::Error ErrExist = base::Sentinel("file already exists");

template <class V>
void jsonMembers(V& v, Config& c) {
  v.Member("server", c.Server);
  v.Member("device_id", c.DeviceID);
  v.Member("token", c.Token);
}

namespace {

// Lower case without trailing slashes: the form in which origins are compared.
std::string canonicalOrigin(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string randomPart() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  return std::to_string(randombytes_uniform(1000000000u));
}

}  // namespace

std::pair<std::string, bool> migrateServer(const std::string& server) {
  std::string s = canonicalOrigin(server);
  for (const char* legacy : {kLegacyServer, kLegacyWWWServer}) {
    if (s == canonicalOrigin(legacy)) return {kDefaultServerOrigin, true};
  }
  return {server, false};
}

base::Result<Config> decodeConfig(std::string_view text) {
  auto c = protocol::json::Decode<Config>(text);
  if (!c) return base::Fail(c.error());
  if (c->Server.empty() || c->DeviceID.empty() || c->Token.empty())
    return base::Fail("incomplete agent configuration");
  return c;
}

base::Result<Config> LoadConfig(const std::string& path) {
  auto text = readWholeFile(path);
  if (!text) return base::Fail(text.error());
  auto c = decodeConfig(*text);
  if (!c) return c;
  auto [server, changed] = migrateServer(c->Server);
  if (changed) {
    c->Server = server;
    (void)SaveConfig(path, *c);  // the next start tries again
  }
  return c;
}

base::Status SaveConfig(const std::string& path, const Config& c) {
  using protocol::json::Encode;
  std::string out = "{\n";
  out += "  \"server\": " + Encode(c.Server) + ",\n";
  out += "  \"device_id\": " + Encode(c.DeviceID) + ",\n";
  out += "  \"token\": " + Encode(c.Token) + "\n";
  out += "}";
  return savePrivateFile(path, out);
}

namespace {

// Creates ".agent-<random>" in dir; a taken name is never reused.
base::Result<NewFile> createTemp(const std::filesystem::path& dir, std::string& name) {
  for (int i = 0;; i++) {
    name = base::PathText(dir / (".agent-" + randomPart()));
    auto f = createNew(name);
    if (f || !base::Is(f.error(), ErrExist) || i == 9999) return f;
  }
}

}  // namespace

base::Status savePrivateFile(const std::string& path, std::string_view bytes) {
  std::string tmp;
  auto f = createTemp(base::PathOf(path).parent_path(), tmp);
  if (!f) return base::Fail(f.error());
  if (auto st = f->Write(bytes); !st) {
    (void)f->Close();
    removeQuietly(tmp);
    return st;
  }
  if (auto st = f->Close(); !st) {
    removeQuietly(tmp);
    return st;
  }
  auto st = renameReplace(tmp, path);
  if (!st) removeQuietly(tmp);
  return st;
}

}  // namespace config
