/*
 * Checks which certificate bundle or folder findTrustStore picks on invented hosts. Each case
 * describes a host, storeOf turns it into the lookups that findTrustStore takes as callbacks, and
 * the result is compared with the expected file and folder. The outcome therefore rests on the
 * table and not on the machine that runs the test.
 */
#include "mysql/internal/trust_store.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A host made of the variables it sets and the files and folders it has.
struct Host {
    std::map<std::string, std::string> variables;
    std::set<std::string> files;
    // Kept apart from files so that a path can exist and still be the wrong kind, as in the row
    // where the bundle path is a folder.
    std::set<std::string> dirs;
};

std::optional<TrustStore> storeOf(const Host& host) {
    return findTrustStore({
        [&](const char* name) -> const char* {
            // An unset variable gives null, as getenv does. The pointer for a set one points into
            // the host's own map, which outlives the call.
            auto found = host.variables.find(name);
            return found == host.variables.end() ? nullptr : found->second.c_str();
        },
        [&](const std::string& path) { return host.files.contains(path); },
        [&](const std::string& path) { return host.dirs.contains(path); },
    });
}

}  // namespace

// Several rows offer more than one candidate to pin the order: the Debian bundle wins over
// Alpine's and over the hashed folder, and the newer RHEL path over the older. If both variables
// are set and only the folder exists, the folder alone is used.
TEST(FindTrustStore, TakesWhatTheHostHasInOrder) {
    const std::string debian = "/etc/ssl/certs/ca-certificates.crt";
    const std::string rhel = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
    const std::string oldRhel = "/etc/pki/tls/certs/ca-bundle.crt";
    const std::string suse = "/etc/ssl/ca-bundle.pem";
    const std::string suseVar = "/var/lib/ca-certificates/ca-bundle.pem";
    const std::string alpine = "/etc/ssl/cert.pem";
    struct Case {
        const char* name;
        Host host;
        // nullopt means that no store is expected at all; an empty string means a store without
        // this half. The two fields must be nullopt together, because the test looks only at this
        // one before it reads both.
        std::optional<std::string> file;
        std::optional<std::string> dir;
    };
    const std::vector<Case> cases = {
        {"debian", {{}, {debian, alpine}, {"/etc/ssl/certs"}}, debian, ""},
        {"rhel", {{}, {rhel, oldRhel}, {}}, rhel, ""},
        {"older rhel", {{}, {oldRhel}, {}}, oldRhel, ""},
        {"suse", {{}, {suse}, {}}, suse, ""},
        {"suse var", {{}, {suseVar}, {}}, suseVar, ""},
        {"alpine", {{}, {alpine}, {}}, alpine, ""},
        {"hashed folder only", {{}, {}, {"/etc/ssl/certs"}}, "", "/etc/ssl/certs"},
        {"nothing at all", {}, std::nullopt, std::nullopt},
        {"a bundle path that is a folder", {{}, {}, {debian}}, std::nullopt, std::nullopt},
        {"named file", {{{"SSL_CERT_FILE", "/ca.pem"}}, {"/ca.pem", debian}, {}}, "/ca.pem", ""},
        {"named folder", {{{"SSL_CERT_DIR", "/certs"}}, {debian}, {"/certs"}}, "", "/certs"},
        {"both named", {{{"SSL_CERT_FILE", "/ca.pem"}, {"SSL_CERT_DIR", "/certs"}}, {"/ca.pem"}, {"/certs"}},
         "/ca.pem", "/certs"},
        {"named file missing, folder there",
         {{{"SSL_CERT_FILE", "/gone.pem"}, {"SSL_CERT_DIR", "/certs"}}, {}, {"/certs"}}, "", "/certs"},
        // What the variables name is the store: the host's own is not taken
        // behind the operator's back.
        {"named file missing", {{{"SSL_CERT_FILE", "/gone.pem"}}, {debian}, {}}, std::nullopt, std::nullopt},
        {"named file is a folder", {{{"SSL_CERT_FILE", "/certs"}}, {debian}, {"/certs"}}, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TrustStore> store = storeOf(c.host);
        // Has to be an ASSERT: if a store came back where none was expected, going on would
        // dereference an empty optional.
        ASSERT_EQ(store.has_value(), c.file.has_value());
        if (store) {
            EXPECT_EQ(store->file, *c.file);
            EXPECT_EQ(store->dir, *c.dir);
        }
    }
}
