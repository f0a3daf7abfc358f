#pragma once

#include <optional>
#include <string>

namespace norv::audit::rest_api_writer {

// Where the TLS client finds the trusted certificates: SSL_CERT_FILE and SSL_CERT_DIR when they
// name something that exists, else the first bundle file and directory found in the system's
// usual places. The process environment is only read, never changed.
struct TrustLocations {
  std::optional<std::string> file;
  std::optional<std::string> dir;
};

TrustLocations find_trust_locations();

}  // namespace norv::audit::rest_api_writer
