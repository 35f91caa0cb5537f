#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host_dialogs.h"
#include "platform/ui_layout.h"

namespace {

using hostaccess::HostAccess;
using hostaccess::HostAccessChange;
using platform::Place;
using platform::Size;

// 120 and 144 DPI catch division before multiplication and rounding instead
// of truncation (126 × 1.25 = 157.5 must give 157).
TEST(HostPasswordDialogLayout, ScalesWithTheDpi) {
  using C = platform::PasswordControl;
  const C order[] = {C::heading, C::explanation, C::firstLabel, C::first, C::secondLabel,
                     C::second,  C::status,      C::ok,         C::cancel};
  struct Case {
    int dpi;
    Size client;
    Place places[9];
  } cases[] = {
      {96, {460, 330}, {{24, 18, 412, 26}, {24, 48, 412, 66}, {24, 118, 412, 20}, {24, 140, 412, 28}, {24, 178, 412, 20},
                        {24, 200, 412, 28}, {24, 238, 412, 40}, {228, 284, 100, 32}, {336, 284, 100, 32}}},
      {120, {575, 412}, {{30, 22, 515, 32}, {30, 60, 515, 82}, {30, 147, 515, 25}, {30, 175, 515, 35}, {30, 222, 515, 25},
                         {30, 250, 515, 35}, {30, 297, 515, 50}, {285, 355, 125, 40}, {420, 355, 125, 40}}},
      {144, {690, 495}, {{36, 27, 618, 39}, {36, 72, 618, 99}, {36, 177, 618, 30}, {36, 210, 618, 42}, {36, 267, 618, 30},
                         {36, 300, 618, 42}, {36, 357, 618, 60}, {342, 426, 150, 48}, {504, 426, 150, 48}}},
      {192, {920, 660}, {{48, 36, 824, 52}, {48, 96, 824, 132}, {48, 236, 824, 40}, {48, 280, 824, 56},
                         {48, 356, 824, 40}, {48, 400, 824, 56}, {48, 476, 824, 80}, {456, 568, 200, 64},
                         {672, 568, 200, 64}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(platform::passwordClientSize(c.dpi), c.client);
    for (int i = 0; i < 9; i++) EXPECT_EQ(platform::passwordControlPlace(order[i], c.dpi), c.places[i]) << i;
  }
}

TEST(HostAccessDialogLayout, ScalesWithTheDpi) {
  struct Case {
    int dpi;
    Size client;
    Place places[9];
  } cases[] = {
      {96, {500, 438}, {{22, 18, 456, 28}, {22, 54, 456, 126}, {302, 190, 176, 34}, {22, 241, 280, 26},
                        {322, 236, 156, 34}, {22, 280, 456, 32}, {22, 322, 456, 60}, {22, 388, 144, 34},
                        {366, 388, 112, 34}}},
      {120, {625, 547}, {{27, 22, 570, 35}, {27, 67, 570, 157}, {377, 237, 220, 42}, {27, 301, 350, 32},
                         {402, 295, 195, 42}, {27, 350, 570, 40}, {27, 402, 570, 75}, {27, 485, 180, 42},
                         {457, 485, 140, 42}}},
      {144, {750, 657}, {{33, 27, 684, 42}, {33, 81, 684, 189}, {453, 285, 264, 51}, {33, 361, 420, 39},
                         {483, 354, 234, 51}, {33, 420, 684, 48}, {33, 483, 684, 90}, {33, 582, 216, 51},
                         {549, 582, 168, 51}}},
      {192, {1000, 876}, {{44, 36, 912, 56}, {44, 108, 912, 252}, {604, 380, 352, 68}, {44, 482, 560, 52},
                          {644, 472, 312, 68}, {44, 560, 912, 64}, {44, 644, 912, 120}, {44, 776, 288, 68},
                          {732, 776, 224, 68}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(platform::hostAccessClientSize(c.dpi), c.client);
    for (int i = 0; i < 9; i++) EXPECT_EQ(platform::hostAccessControlPlace(i, c.dpi), c.places[i]) << i;
  }
  EXPECT_EQ(platform::hostAccessControlPlace(9, 96), Place{});
}

TEST(HostAccessDialogTexts, FollowTheRules) {
  struct Case {
    const char* name;
    std::optional<HostAccess> rules;
    platform::HostAccessLabels want;
  } cases[] = {
      {"none", std::nullopt, {"Freigegebene Mandanten", "Direktzugriff per Host-ID", "Ändern"}},
      {"empty, off", HostAccess{{}, false},
       {"Keine Mandantenfreigaben vorhanden", "Direktzugriff per Host-ID: inaktiv", "Aktivieren"}},
      {"tenants, off", HostAccess{{"A"}, false},
       {"Freigegebene Mandanten", "Direktzugriff per Host-ID: inaktiv", "Aktivieren"}},
      {"tenants, on", HostAccess{{"A"}, true},
       {"Freigegebene Mandanten", "Direktzugriff per Host-ID: aktiv", "Deaktivieren"}},
      {"empty, on", HostAccess{{}, true},
       {"Keine Mandantenfreigaben vorhanden", "Direktzugriff per Host-ID: aktiv", "Deaktivieren"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::hostAccessLabels(c.rules), c.want);
  }
  EXPECT_EQ(platform::revokeQuestion("Partner GmbH"), "Freigabe für „Partner GmbH“ widerrufen?");
}

TEST(HostAccessDialogButtons, EnabledOnlyWhenTheyCanAct) {
  using B = platform::HostAccessButtons;
  const HostAccess two{{"A", "B"}, false};
  struct Case {
    const char* name;
    bool busy;
    std::optional<HostAccess> rules;
    int selected;
    B want;  // refresh, list, toggle, revoke
  } cases[] = {
      {"loading", true, std::nullopt, -1, {false, false, false, false}},
      {"changing", true, two, 1, {false, false, false, false}},
      {"failed", false, std::nullopt, -1, {true, false, false, false}},
      {"loaded, none selected", false, two, -1, {true, true, true, false}},
      {"loaded, selected", false, two, 1, {true, true, true, true}},
      {"selection beyond the list", false, two, 2, {true, true, true, false}},
      {"no tenants", false, HostAccess{{}, false}, -1, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::hostAccessButtons(c.busy, c.rules, c.selected), c.want);
  }
}

TEST(HostAccessDialogRefresh, StatusAfterLoadAndChange) {
  const HostAccess rules{{"A"}, true};
  struct Case {
    const char* name;
    std::optional<HostAccessChange> change;
    bool changeFails, loadFails;
    bool loads;  // whether Load ran
    bool shows;  // whether rules are shown
    const char* status;
  } cases[] = {
      {"plain load", std::nullopt, false, false, true, true, ""},
      {"plain load fails", std::nullopt, false, true, true, false, "Freigaben konnten nicht geladen werden.\nweg"},
      {"change", HostAccessChange{std::nullopt, "A"}, false, false, true, true, "Änderung gespeichert."},
      {"change fails", HostAccessChange{true, ""}, true, false, false, false,
       "Änderung konnte nicht bestätigt werden. Bitte aktualisieren.\nnein"},
      {"reload fails", HostAccessChange{false, ""}, false, true, true, false,
       "Änderung gespeichert. Freigaben konnten nicht neu geladen werden.\nweg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int loads = 0;
    std::vector<HostAccessChange> sent;
    platform::HostAccessDialog d;
    d.Load = [&](const base::Context&) -> base::Result<HostAccess> {
      loads++;
      if (c.loadFails) return base::Fail("weg");
      return rules;
    };
    d.Change = [&](const base::Context&, const HostAccessChange& ch) -> base::Status {
      sent.push_back(ch);
      if (c.changeFails) return base::Fail("nein");
      return {};
    };
    auto r = platform::refreshHostAccess(base::Context::Background(), d, c.change);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(loads, c.loads ? 1 : 0);
    EXPECT_EQ(r.access.has_value(), c.shows);
    if (c.shows) { EXPECT_EQ(*r.access, rules); }
    EXPECT_EQ(sent.size(), c.change ? 1u : 0u);
    if (c.change && !sent.empty()) { EXPECT_EQ(sent[0], *c.change); }
  }
}

}  // namespace
