#include "norv/audit/rest/trust_store.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace norv::audit::rest_api_writer {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 17> kBaseDirs = {
    "/var/ssl",        "/usr/share/ssl", "/usr/local/ssl",   "/usr/local/openssl",
    "/usr/local/etc/openssl", "/usr/local/share", "/usr/lib/ssl", "/usr/ssl",
    "/etc/openssl",    "/etc/pki/ca-trust/extracted/pem", "/etc/pki/tls", "/etc/ssl",
    "/etc/certs",      "/opt/etc/ssl",   "/data/data/com.termux/files/usr/etc/tls", "/boot/system/data/ssl",
    "/etc/pki/tls/certs"};

constexpr std::array<std::string_view, 10> kBundleNames = {
    "cert.pem",  "certs.pem", "ca-bundle.pem", "cacert.pem", "ca-certificates.crt", "certs/ca-certificates.crt",
    "certs/ca-root-nss.crt", "certs/ca-bundle.crt", "CARootCertificates.pem", "tls-ca-bundle.pem"};

bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::optional<std::string> from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !present(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

TrustLocations find_trust_locations() {
  TrustLocations found{from_environment("SSL_CERT_FILE"), from_environment("SSL_CERT_DIR")};
  for (std::string_view base : kBaseDirs) {
    if (!found.file) {
      for (std::string_view name : kBundleNames) {
        fs::path candidate = fs::path(base) / name;
        if (present(candidate)) {
          found.file = candidate.string();
          break;
        }
      }
    }
    if (!found.dir && present(fs::path(base) / "certs")) found.dir = (fs::path(base) / "certs").string();
  }
  return found;
}

}  // namespace norv::audit::rest_api_writer
