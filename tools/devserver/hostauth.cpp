// The relay's route to an installed host: the technician's host password
// goes to the host as "host_auth" first, and only an accepted check leads to
// the "session" request that the host's grant admits.
#include <boost/json.hpp>

#include "devserver/relay.h"
#include "protocol/control.h"

namespace devserver {

namespace {

namespace json = boost::json;

std::string notice(json::object o) { return json::serialize(o); }

}  // namespace

void Relay::HostOnline(const std::string& deviceID, const PeerPtr& control) {
  std::lock_guard lock(mu_);
  hosts_[deviceID] = control;
}

void Relay::hostViewerOpened(const SessionPtr& s, const PeerPtr& viewer, const std::string& deviceID,
                             const std::string& technician, bool consent) {
  PeerPtr control;
  {
    std::lock_guard lock(mu_);
    s->viewer = viewer;
    s->hostRoute = true;
    s->technician = technician;
    s->consent = consent;
    if (auto it = hosts_.find(deviceID); it != hosts_.end()) control = it->second.lock();
    if (control) {
      open(s, control);
    } else {
      s->over = true;
    }
  }
  if (!control) {
    opts_.log->Log("viewer: host " + deviceID + " is not online");
    viewer->Send(notice({{"relay", "error"}, {"message", "host not online"}}), false);
    viewer->Close(4404, "host not online");
    return;
  }
  opts_.log->Log("session " + s->sid + ": viewer " + technician + " asks for host " + deviceID);
  viewer->Send(notice({{"relay", "host_auth_needed"}, {"sid", s->sid}}), false);
}

bool Relay::hostAuthFromViewer(const SessionPtr& s, bool binary, const std::string& data) {
  PeerPtr control;
  std::string sid;
  protocol::Control m;
  {
    std::lock_guard lock(mu_);
    if (!s->hostRoute || s->authPassed) return false;
    // Until the check has passed nothing of the viewer's goes anywhere but
    // this one password.
    if (s->over || s->authSent || binary) return true;
    boost::system::error_code ec;
    json::value v = json::parse(data, ec);
    const json::object* o = (!ec && v.is_object()) ? &v.get_object() : nullptr;
    if (!o || !o->contains("relay") || o->at("relay") != "host_auth" || !o->contains("password") ||
        !o->at("password").is_string())
      return true;
    s->authSent = true;
    control = s->control.lock();
    m.Password = std::string(o->at("password").get_string());
    m.SessionID = sid = s->sid;
  }
  if (!control) return true;
  m.Type = "host_auth";
  opts_.log->Log("session " + sid + ": host password sent to the host");
  control->Send(protocol::EncodeControl(m), false);
  return true;
}

void Relay::HostAuthReply(const std::string& sid, bool accept, const std::string& message) {
  SessionPtr s;
  PeerPtr viewer, control;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end() || !it->second->hostRoute || !it->second->authSent || it->second->authPassed) return;
    s = it->second;
    s->authPassed = accept;
    viewer = s->viewer.lock();
    control = s->control.lock();
  }
  opts_.log->Log("session " + sid + ": host password " + (accept ? "accepted" : "refused") +
                 (message.empty() ? "" : " (" + message + ")"));
  if (!viewer) return;
  viewer->Send(notice({{"relay", "host_auth_reply"}, {"accept", accept}, {"message", message}}), false);
  if (!accept) return finish(s, "host password refused", std::pair{4403, message});
  if (control) requestSession(s, viewer, control, s->technician, s->consent);
}

}  // namespace devserver
