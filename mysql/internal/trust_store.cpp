#include "mysql/internal/trust_store.h"

#include <array>

namespace {

// Each family's bundle, in the order the first match wins: Debian and
// Ubuntu (also Gentoo, Arch); RHEL 7 and later with its kin; older RHEL;
// SUSE (two places); Alpine.
constexpr std::array knownBundles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/var/lib/ca-certificates/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr const char* knownFolder = "/etc/ssl/certs";

}  // namespace

std::optional<TrustStore> findTrustStore(const TrustStoreLookup& lookup) {
    const char* namedFile = lookup.variable("SSL_CERT_FILE");
    const char* namedDir = lookup.variable("SSL_CERT_DIR");
    if (namedFile != nullptr || namedDir != nullptr) {
        TrustStore named;
        if (namedFile != nullptr && lookup.isFile(namedFile))
            named.file = namedFile;
        if (namedDir != nullptr && lookup.isDir(namedDir))
            named.dir = namedDir;
        if (named.file.empty() && named.dir.empty())
            return std::nullopt;
        return named;
    }
    for (const char* bundle : knownBundles)
        if (lookup.isFile(bundle))
            return TrustStore{bundle, {}};
    if (lookup.isDir(knownFolder))
        return TrustStore{{}, knownFolder};
    return std::nullopt;
}
