// The identification probes of one device and the two name probes of the
// scan's name resolution. Every probe is best effort: no answer, a
// malformed answer or a time-out gives empty texts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "netscan/parse.h"

typedef struct x509_st X509;

namespace netscan {

// Runs the probes that fit the open ports at the same time, within 5 seconds.
identity deviceIdentify(const base::Context& ctx, const std::string& ip, const std::vector<int>& ports);
// The most sockets deviceIdentify holds at once for these open ports.
int identifySockets(const std::vector<int>& ports);

webInfo webProbe(const base::Context& ctx, const std::string& scheme, const std::string& ip, uint16_t port);
// The first host-like name among the subject's common name and the DNS
// names, and the first subject organisation.
std::pair<std::string, std::string> certNames(X509* cert);
std::string sshBanner(const base::Context& ctx, const std::string& ip, uint16_t port = 22);
std::string rdpCertName(const base::Context& ctx, const std::string& ip, uint16_t port = 3389);
SNMPAnswer snmpIdentify(const base::Context& ctx, const std::string& ip, uint16_t port = 161);
upnpInfo ssdpIdentify(const base::Context& ctx, const std::string& ip, uint16_t port = 1900);
std::string netbiosName(const base::Context& ctx, const std::string& ip, uint16_t port = 137);
std::string mdnsName(const base::Context& ctx, const std::string& ip, uint16_t port = 5353);

}  // namespace netscan
