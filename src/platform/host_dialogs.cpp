#include "platform/host_dialogs.h"

namespace platform {

HostAccessLabels hostAccessLabels(const std::optional<hostaccess::HostAccess>& rules) {
  if (!rules) return {"Freigegebene Mandanten", "Direktzugriff per Host-ID", "Ändern"};
  HostAccessLabels l;
  l.heading = rules->Tenants.empty() ? "Keine Mandantenfreigaben vorhanden" : "Freigegebene Mandanten";
  l.direct = rules->Direct ? "Direktzugriff per Host-ID: aktiv" : "Direktzugriff per Host-ID: inaktiv";
  l.toggle = rules->Direct ? "Deaktivieren" : "Aktivieren";
  return l;
}

HostAccessButtons hostAccessButtons(bool busy, const std::optional<hostaccess::HostAccess>& rules, int selected) {
  HostAccessButtons b;
  b.refresh = !busy;
  b.list = b.toggle = !busy && rules.has_value();
  b.revoke = b.list && selected >= 0 && static_cast<size_t>(selected) < rules->Tenants.size();
  return b;
}

std::string revokeQuestion(std::string_view tenant) {
  return "Freigabe für „" + std::string(tenant) + "“ widerrufen?";
}

std::string busyStatus(bool change) { return change ? "Änderung wird gespeichert …" : "Freigaben werden geladen …"; }

HostAccessResult refreshHostAccess(const base::Context& ctx, const HostAccessDialog& cfg,
                                   const std::optional<hostaccess::HostAccessChange>& change) {
  if (change) {
    if (auto st = cfg.Change(ctx, *change); !st)
      return {std::nullopt, "Änderung konnte nicht bestätigt werden. Bitte aktualisieren.\n" + st.error().message()};
  }
  auto rules = cfg.Load(ctx);
  if (!rules) {
    std::string head = change ? "Änderung gespeichert. Freigaben konnten nicht neu geladen werden."
                              : "Freigaben konnten nicht geladen werden.";
    return {std::nullopt, head + "\n" + rules.error().message()};
  }
  return {std::move(*rules), change ? "Änderung gespeichert." : ""};
}

}  // namespace platform
