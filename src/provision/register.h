// Registering this computer as a device with the server: with a registration
// key, by confirmation in the browser, and its removal.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"

namespace net {
struct HTTPOptions;
}

namespace provision {

// Opens an address in the browser of the person at the computer.
using PageOpener = std::function<base::Status(const std::string& address)>;

// Registers with a key from the server's administration pages.
base::Result<config::Config> Register(const base::Context& ctx, const std::string& server, const std::string& key,
                                      const std::string& hostname);

// Starts an enrollment, opens its confirmation page and polls every 3 seconds
// until it is confirmed or ctx ends.
base::Result<config::Config> Enroll(const base::Context& ctx, const std::string& server, const std::string& hostname,
                                    const PageOpener& openPage);

// One request of the enrollment: the text members as a JSON object; a 200
// answer is handed to decode. The result is the pending flag (a 202 answer).
base::Result<bool> enrollmentPost(const base::Context& ctx, const net::HTTPOptions& client, const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& members,
                                  const std::function<base::Status(std::string_view body)>& decode);

// Pieces of the browser confirmations (enrollment here, tenant links of the
// host access rules): a JSON object of text members in the order given
// (empty texts are written too), and whether a secret or challenge is 32
// bytes in URL-safe Base64 without padding.
std::string TextObject(const std::vector<std::pair<std::string, std::string>>& members);
bool Is32ByteSecret(const std::string& b64url);

// The server does not know the device (any more): it answered the removal
// with 401, 404 or 410. For the uninstaller that is as good as removed.
extern const base::Error ErrDeviceGone;
// The removal could not reach the server (a transport error).
extern const base::Error ErrUnreachable;

// Removes the device from the server; the token travels as bearer credential.
base::Status Unregister(const base::Context& ctx, const std::string& server, const std::string& deviceID,
                        const std::string& token);

}  // namespace provision
