// The inventory document: what the script prints, as the record and as the
// JSON sent on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "inventory/inventory.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Feeds inventory documents to inventory::Parse and checks the record that comes back, or the JSON
// that inventory::Encode makes of it. Recorded documents are read from disk by fixture; the
// software tests build theirs in memory with withSoftware and entry. Parse returns a result that
// must hold a value before it is dereferenced, so the tests assert success first. They share no
// state and can run in any order. The last one covers the text helpers tail and capped, without a
// document.
std::string fixture(const std::string& name) {
  // Binary mode leaves the BOM and the CRLF line ends in the bytes handed to Parse. A file that
  // cannot be opened gives an empty string, not an error, so a wrong name shows up in the
  // assertions of the calling test.
  std::ifstream f(std::string(AV_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(InventoryParse, FullDocumentFillsEveryField) {
  auto inv = inventory::Parse(fixture("inventory_full.json"));
  ASSERT_TRUE(inv) << inv.error().message();
  EXPECT_EQ(inv->OS.Name, "Microsoft Windows 11 Pro");
  EXPECT_EQ(inv->OS.Version, "10.0.22631");
  EXPECT_EQ(inv->OS.Build, "22631.4602 (23H2)");
  EXPECT_EQ(inv->OS.Architecture, "64-Bit");
  EXPECT_EQ(inv->OS.InstalledAt, 1700049600);
  EXPECT_EQ(inv->OS.LastBoot, 1766300000);
  EXPECT_EQ(inv->OS.Domain, "praxis.local");
  EXPECT_TRUE(inv->OS.DomainJoined);
  const auto& hw = inv->Hardware;
  EXPECT_EQ(hw.Manufacturer, "Dell Inc.");
  EXPECT_EQ(hw.Model, "OptiPlex 7010");
  EXPECT_EQ(hw.Serial, "7XK2QZ3");
  EXPECT_EQ(hw.Board, "Dell Inc. 0R7N9T");
  EXPECT_EQ(hw.BIOS, "1.19.0");
  EXPECT_EQ(hw.BIOSDate, 1728000000);
  EXPECT_EQ(hw.CPU, "13th Gen Intel(R) Core(TM) i7-13700");
  EXPECT_EQ(hw.CPUCores, 16);
  EXPECT_EQ(hw.CPUThreads, 24);
  EXPECT_EQ(hw.CPUMHz, 2100);
  // More than 32 bits can hold, so the field has to stay 64 bits wide on the way from JSON to
  // record.
  EXPECT_EQ(hw.MemoryBytes, 34041458688);
  ASSERT_EQ(hw.Memory.size(), 2u);
  EXPECT_EQ(hw.Memory[1], (inventory::Memory{17179869184, 4800, "SK Hynix"}));
  ASSERT_EQ(hw.GPUs.size(), 2u);
  // 4293918720 is 1 MiB short of 4 GiB: it fits an unsigned 32-bit number but would turn negative
  // in a signed one.
  EXPECT_EQ(hw.GPUs[1], (inventory::GPU{"NVIDIA T400 4GB", "31.0.15.3742", 4293918720}));
  ASSERT_EQ(inv->Disks.size(), 3u);
  EXPECT_EQ(inv->Disks[1], (inventory::Disk{"WDC WD40EFRX-68N32N0", 4000787030016, "HDD", "SATA"}));
  ASSERT_EQ(inv->Volumes.size(), 2u);
  EXPECT_EQ(inv->Volumes[1], (inventory::Volume{"D:", "Daten", "NTFS", 4000650883072, 1520376029184}));
  ASSERT_EQ(inv->Adapters.size(), 3u);
  EXPECT_EQ(inv->Adapters[0], (inventory::Adapter{"Intel(R) Ethernet Connection (17) I219-LM", "B0:7B:25:1A:2C:3D",
                                                  {"192.168.10.42", "fe80::1c2d:3e4f:5a6b:7c8d"}, "192.168.10.1", true}));
  const auto& u = inv->Updates;
  EXPECT_TRUE(u.Supported);
  EXPECT_EQ(u.ServiceState, "Running");
  EXPECT_EQ(u.LastSearch, 1766290000);
  EXPECT_EQ(u.LastInstall, 1765900000);
  EXPECT_FALSE(u.RebootRequired);
  ASSERT_EQ(u.Pending.size(), 2u);
  EXPECT_EQ(u.Pending[1].KB, "KB890830");
  EXPECT_EQ(u.Pending[1].Category, "Update Rollups");
  EXPECT_EQ(u.Pending[1].Bytes, 76543210);
  EXPECT_TRUE(u.Pending[1].Downloaded);
  ASSERT_EQ(u.Hotfixes.size(), 15u);
  EXPECT_EQ(u.Hotfixes[0], (inventory::Hotfix{"KB5040000", "Update", 1765900000}));
  ASSERT_EQ(inv->Software.size(), 300u);
  EXPECT_FALSE(inv->Software[0].Name.empty());
}

// PowerShell writes a list of one as its element and leaves empty lists out.
TEST(InventoryParse, SingleObjectsBecomeListsAndMissingListsEmptyOnes) {
  auto inv = inventory::Parse(fixture("inventory_small.json"));  // with BOM and CRLF
  ASSERT_TRUE(inv) << inv.error().message();
  ASSERT_EQ(inv->Disks.size(), 1u);
  EXPECT_EQ(inv->Disks[0].Model, "SAMSUNG MZVLB256HAHQ");
  EXPECT_EQ(inv->Volumes.size(), 1u);
  EXPECT_TRUE(inv->Adapters.empty());
  EXPECT_EQ(inv->Hardware.Memory.size(), 1u);
  EXPECT_EQ(inv->Hardware.GPUs.size(), 1u);
  EXPECT_EQ(inv->Updates.Pending.size(), 1u);
  EXPECT_TRUE(inv->Updates.Hotfixes.empty());
  EXPECT_EQ(inv->Updates.Error, "Zugriff verweigert");
  ASSERT_EQ(inv->Software.size(), 1u);
  // A software date is text, so a missing one is the empty string; a hotfix date is a number, with
  // 0 in that place.
  EXPECT_EQ(inv->Software[0].InstalledAt, "");

  // Every list goes out as an array, never null or missing.
  auto out = boost::json::parse(inventory::Encode(*inv)).as_object();
  // operator[] on a Boost.JSON object inserts a null for an absent key, so a list that was left
  // out fails is_array just as a null one does.
  for (auto k : {"disks", "volumes", "adapters", "software"}) EXPECT_TRUE(out[k].is_array()) << k;
  for (auto k : {"memory", "gpus"}) EXPECT_TRUE(out["hardware"].as_object()[k].is_array()) << k;
  for (auto k : {"pending", "hotfixes"}) EXPECT_TRUE(out["updates"].as_object()[k].is_array()) << k;
  // Omitted when zero or empty: installed_at, bios_date, the software date.
  EXPECT_FALSE(out["os"].as_object().contains("installed_at"));
  // contains is needed here, since operator[] would add the key it is asked about.
  EXPECT_FALSE(out["hardware"].as_object().contains("bios_date"));
  EXPECT_FALSE(out["software"].as_array()[0].as_object().contains("installed_at"));
  EXPECT_EQ(out["updates"].as_object()["error"], "Zugriff verweigert");
}

// The rows fix where Parse is lenient and where it is strict. Text or a number in place of a whole
// section leaves that section at its defaults, and the other sections are still read. A wrong type
// for a single value inside a section, or a list element that is no object, fails the whole
// document.
TEST(InventoryParse, ShapesAndErrors) {
  struct Case {
    const char* name;
    std::string output;
    std::string error;  // empty: parses
    // Called only for rows with an empty error. The failing rows pass nullptr, and calling an
    // empty std::function would throw.
    std::function<void(const inventory::Inventory&)> check;
  } cases[] = {
      {"adapter with one address", R"({"adapters":{"name":"eth","ips":"10.0.0.2"}})", "",
       [](auto& i) { EXPECT_EQ(i.Adapters.at(0).IPs, std::vector<std::string>{"10.0.0.2"}); }},
      {"adapter without addresses", R"({"adapters":[{"name":"eth","ips":null}]})", "",
       [](auto& i) { EXPECT_TRUE(i.Adapters.at(0).IPs.empty()); }},
      {"hardware as text", R"({"hardware":"Dell","os":{"name":"W"}})", "",
       [](auto& i) {
         EXPECT_EQ(i.Hardware, inventory::Hardware{});
         EXPECT_EQ(i.OS.Name, "W");
       }},
      {"updates as a number", R"({"updates":5})", "", [](auto& i) { EXPECT_EQ(i.Updates, inventory::Updates{}); }},
      {"unknown members dropped, names in any case", R"({"OS":{"Name":"W","extra":[1,2]},"zzz":{"a":1}})", "",
       [](auto& i) { EXPECT_EQ(i.OS.Name, "W"); }},
      {"empty object", "{}", "", [](auto& i) { EXPECT_TRUE(i.Software.empty()); }},
      {"BOM, blanks after it", "  \xEF\xBB\xBF \n{\"os\":{\"build\":\"1\"}}\n", "",
       [](auto& i) { EXPECT_EQ(i.OS.Build, "1"); }},
      {"not JSON", "WARNUNG: nichts", "Inventar ist kein gültiges JSON: ", nullptr},
      {"an array", "[1,2]", "Inventar ist kein gültiges JSON: ", nullptr},
      {"cut off", R"({"os":{"name":"W")", "Inventar ist kein gültiges JSON: ", nullptr},
      {"text where a number belongs", R"({"hardware":{"cpu_cores":"16"}})", "Inventar hat ein unerwartetes Format: ",
       nullptr},
      {"fraction for an integer", R"({"disks":[{"bytes":1.5}]})", "Inventar hat ein unerwartetes Format: ", nullptr},
      {"number for a flag", R"({"os":{"domain_joined":1}})", "Inventar hat ein unerwartetes Format: ", nullptr},
      {"list element of the wrong kind", R"({"software":["7-Zip"]})", "Inventar hat ein unerwartetes Format: ",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inv = inventory::Parse(c.output);
    if (c.error.empty()) {
      ASSERT_TRUE(inv) << inv.error().message();
      c.check(*inv);
    } else {
      ASSERT_FALSE(inv);
      EXPECT_THAT(inv.error().message(), StartsWith(c.error));
    }
  }
}

// A document as Windows PowerShell 5.1's JSON writer prints it: "<", ">",
// "&" and "'" escaped, hotfixes whose InstalledOn could not be read kept
// with 0 at the end, a name at the script's cut.
TEST(InventoryParse, WindowsPowerShell51Document) {
  auto inv = inventory::Parse(fixture("inventory_ps51.json"));
  ASSERT_TRUE(inv) << inv.error().message();
  ASSERT_EQ(inv->Software.size(), 7u);
  EXPECT_EQ(inv->Software[2], (inventory::Software{"Dev <Beta> Tools", "0.9", "Müller & Söhne", ""}));
  EXPECT_EQ(inv->Software[4].Name, "O'Reilly Reader");
  EXPECT_EQ(inv->Software[6].Name.size(), inventory::kMaxSoftwareName);
  const auto& u = inv->Updates;
  EXPECT_EQ(u.LastSearch, 1767427200);
  EXPECT_TRUE(u.RebootRequired);
  ASSERT_EQ(u.Hotfixes.size(), 15u);
  EXPECT_EQ(u.Hotfixes[0], (inventory::Hotfix{"KB5048000", "Update", 1766966400}));
  EXPECT_EQ(u.Hotfixes[14], (inventory::Hotfix{"KB5005716", "Security Update", 0}));
  std::string sent = inventory::Encode(*inv);
  // The closing brace right after the description is the point of the match: a date member, even
  // one of 0, would stand between them.
  EXPECT_THAT(sent, HasSubstr(R"({"id":"KB4589212","description":"Update"})")) << "a zero date is left out";
  EXPECT_THAT(sent, HasSubstr(R"("publisher":"Müller & Söhne")"));
}

TEST(InventoryParse, RoundTripKeepsTheRecord) {
  auto inv = inventory::Parse(fixture("inventory_full.json"));
  ASSERT_TRUE(inv);
  auto again = inventory::Parse(inventory::Encode(*inv));
  ASSERT_TRUE(again);
  // Encode leaves out some zero and empty members; the records are equal because Parse gives the
  // same defaults for what is missing.
  EXPECT_EQ(*again, *inv);
  // collected_at is written even when 0, unlike the dates that are left out, and it comes first.
  EXPECT_THAT(inventory::Encode(*inv), StartsWith(R"({"collected_at":0,"os":{"name":"Microsoft Windows 11 Pro")"));
}

// The inventory document with the given software entries (JSON objects).
std::string withSoftware(const std::vector<std::string>& entries) {
  std::string doc = R"({"os":{"name":"Windows"},"software":[)";
  // The comma goes before each entry but the first: entries A and B give "A,B", and no entries
  // give an empty array. Entries are pasted in as they are, so each must already be valid JSON.
  for (size_t i = 0; i < entries.size(); i++) doc += (i ? "," : "") + entries[i];
  return doc + "]}";
}

std::string entry(const std::string& name, const std::string& version = "1.0", const std::string& publisher = "X") {
  // The serializer escapes quotes, backslashes and control characters, so tests can pass raw text
  // that would break a document joined by hand.
  return boost::json::serialize(boost::json::object{{"name", name}, {"version", version}, {"publisher", publisher}});
}

// One local user's uninstall entries can fill the whole output the helper
// reads: the list is cut to its bound, the first entries kept (the script
// writes the machine-wide ones first), and the record stays far below the
// limit of the inventory message (3 MiB).
TEST(InventoryParse, SoftwareFromOneUserIsBounded) {
  constexpr size_t kMessageLimit = 3 << 20;
  std::vector<std::string> many;
  // An entry with a six-digit number takes 63 bytes and its comma one more, hence the 64. The loop
  // ends once size * 64 reaches 15728640, at 245760 entries or about 15 MiB of JSON.
  for (int i = 0; many.size() * 64 < 15 << 20; i++) many.push_back(entry("Werkzeug " + std::to_string(i), "9.9", "Nutzer"));
  ASSERT_GT(many.size(), 200000u);
  auto inv = inventory::Parse(withSoftware(many));
  ASSERT_TRUE(inv) << inv.error().message();
  ASSERT_EQ(inv->Software.size(), inventory::kMaxSoftware);
  EXPECT_EQ(inv->Software.front().Name, "Werkzeug 0");
  // Numbering starts at 0, so 1999 as the last kept entry ties kMaxSoftware to 2000: changing the
  // constant means changing this line.
  EXPECT_EQ(inv->Software.back().Name, "Werkzeug 1999");
  EXPECT_EQ(inv->OS.Name, "Windows");

  // The longest texts, of the characters that cost most to write.
  std::vector<std::string> worst(inventory::kMaxSoftware + 100,
                                 entry(std::string(1000, '"'), std::string(1000, '\\'), std::string(1000, '\x01')));
  inv = inventory::Parse(withSoftware(worst));
  ASSERT_TRUE(inv) << inv.error().message();
  ASSERT_EQ(inv->Software.size(), inventory::kMaxSoftware);
  EXPECT_EQ(inv->Software[0].Name, std::string(inventory::kMaxSoftwareName, '"'));
  EXPECT_EQ(inv->Software[0].Version, std::string(inventory::kMaxSoftwareVersion, '\\'));
  EXPECT_EQ(inv->Software[0].Publisher, std::string(inventory::kMaxSoftwarePublisher, ' '));
  EXPECT_LT(inventory::Encode(*inv).size(), kMessageLimit * 3 / 4);
}

TEST(InventoryParse, SoftwareTextsAreCutBeforeACharacter) {
  struct Case {
    // What the record should hold for name. Tab, line break and 0x7f each become one blank, and a
    // blank at the end stays. The row with 300 letters ties the limit to 256 bytes.
    std::string name, want;
  } cases[] = {
      {"7-Zip 23.01 (x64)", "7-Zip 23.01 (x64)"},
      {"Zeile\tmit\nSteuerzeichen\x7f", "Zeile mit Steuerzeichen "},
      {std::string(300, 'a'), std::string(256, 'a')},
      // 'x' and 127 two-byte characters fill 255 bytes; the next would not fit.
      {"x" + [] { std::string s; for (int i = 0; i < 200; i++) s += "ä"; return s; }(),
       "x" + [] { std::string s; for (int i = 0; i < 127; i++) s += "ä"; return s; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    auto inv = inventory::Parse(withSoftware({entry(c.name)}));
    ASSERT_TRUE(inv) << inv.error().message();
    ASSERT_EQ(inv->Software.size(), 1u);
    EXPECT_EQ(inv->Software[0].Name, c.want);
  }
}

TEST(InventoryText, TailAndCapped) {
  EXPECT_EQ(inventory::tail("  kurz \n", 300), "kurz");
  EXPECT_EQ(inventory::tail("abcdef", 3), "def");
  EXPECT_EQ(inventory::tail("xä", 1), "");    // half a character at the cut is dropped
  // In UTF-8 "ä" is two bytes, so the last two bytes are its second half and "y"; the stray half
  // goes and one byte remains.
  EXPECT_EQ(inventory::tail("xäy", 2), "y");
  inventory::capped c;
  c.write(std::string(4000, 'a'));
  c.write(std::string(200, 'b'));
  // 4000 + 200 bytes are 104 over the cap of 4096, so the oldest 104 go and 3896 of the "a" stay
  // in front.
  EXPECT_EQ(c.text().size(), 4096u);
  EXPECT_EQ(c.text().substr(4096 - 200), std::string(200, 'b'));
  // A single write larger than the cap pushes out everything before it and is itself cut to 4096
  // bytes.
  c.write(std::string(10000, 'c'));
  EXPECT_EQ(c.text(), std::string(4096, 'c'));
}

}  // namespace
