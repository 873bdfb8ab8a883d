#pragma once

#include <functional>
#include <optional>
#include <string>

// Where tls=true finds the CAs it verifies a server against. The OpenSSL
// compiled into the Linux programs has no folder of its own on any host, so
// the kit looks where each distribution keeps its store; Windows verifies
// against its own certificate store, which the library finds itself.

struct TrustStore {
    std::string file;  // a bundle of PEM certificates
    std::string dir;   // a hashed folder of them
};

// The file and folder TLS's own variables name (SSL_CERT_FILE, SSL_CERT_DIR),
// those that exist, when either is set; otherwise the first bundle of the
// distributions' known places that exists, else the hashed /etc/ssl/certs.
// None when nothing is there. `variable` reads an environment variable (null
// when unset); `isFile` and `isDir` ask the file system.
struct TrustStoreLookup {
    std::function<const char*(const char*)> variable;
    std::function<bool(const std::string&)> isFile;
    std::function<bool(const std::string&)> isDir;
};
std::optional<TrustStore> findTrustStore(const TrustStoreLookup& lookup);

// The store of this host, as findTrustStore finds it; on Windows an empty
// one, which leaves the choice to the library.
std::optional<TrustStore> hostTrustStore();

// The refusal of tls=true on a host without any store.
inline constexpr const char* noTrustStore =
    "TLS/SSL error: no trust store found (set SSL_CERT_FILE or SSL_CERT_DIR, "
    "or install the system's CA bundle)";
