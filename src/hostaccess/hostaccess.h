// The host access rules on the server (read and change) and the linking of
// another tenant confirmed in the browser, over HTTPS with the device token.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "hostaccess/records.h"

namespace net {
struct HTTPOptions;
}

namespace hostaccess {

// "https://" plus host (and port) of a server origin that is an HTTPS URL
// without user information, path, query or fragment; nothing otherwise.
std::optional<std::string> hostPortalOrigin(const std::string& server);

base::Result<HostAccess> GetHostAccess(const base::Context& ctx, const std::string& server,
                                       const std::string& deviceID, const std::string& token);
base::Status ChangeHostAccess(const base::Context& ctx, const std::string& server, const std::string& deviceID,
                              const std::string& token, const HostAccessChange& change);

// The shared request of both: method and body against the device's access
// path; a status other than want becomes the error the person reads. With
// answer, the body of a successful answer is handed to it.
base::Status requestHostAccess(const base::Context& ctx, const std::string& server, const std::string& deviceID,
                               const std::string& token, int want, const std::string& method,
                               const std::string& body,
                               const std::function<base::Status(std::string_view)>& answer);

using PageOpener = std::function<base::Status(const std::string& address)>;
using Progress = std::function<void(const std::string& text)>;

// Starts a link, opens its confirmation page and asks every interval whether
// the other tenant confirmed it; the linked tenant's name.
base::Result<std::string> LinkTenant(const base::Context& ctx, const std::string& server,
                                     const std::string& deviceID, const std::string& token,
                                     const PageOpener& openPage, const Progress& progress);
// The same with another polling interval (tests).
base::Result<std::string> linkTenantEvery(const base::Context& ctx, std::chrono::milliseconds interval,
                                          const std::string& server, const std::string& deviceID,
                                          const std::string& token, const PageOpener& openPage,
                                          const Progress& progress);

// One request of the linking: the text members as a JSON object; a 200 answer
// is handed to answer. The result is the pending flag (a 202 answer).
base::Result<bool> linkPost(const base::Context& ctx, const net::HTTPOptions& client, const std::string& url,
                            const std::vector<std::pair<std::string, std::string>>& members,
                            const std::function<base::Status(std::string_view)>& answer, const std::string& token);

}  // namespace hostaccess
