/*
 * Keeps one table of login methods, which both functions walk: one looks a name up whatever the
 * connect string says, the other filters by its switches.
 */
#include "mysql/internal/login_methods.h"

#include <array>

namespace {

struct LoginMethod {
    std::string_view name;
    // A pointer to member, so the table names a switch and each call reads it from its own
    // ConnectConfig.
    bool ConnectConfig::*allowedBy;  // none: always allowed
};

// The order here is the order of the list that allowedMethods builds.
constexpr std::array<LoginMethod, 6> loginMethods{{
    {"caching_sha2_password", nullptr},
    {"sha256_password", nullptr},
    {"client_ed25519", nullptr},
    {"mysql_native_password", &ConnectConfig::allowNativePasswords},
    {"mysql_clear_password", &ConnectConfig::allowCleartextPasswords},
    {"mysql_old_password", &ConnectConfig::allowOldPasswords},
}};

}  // namespace

bool knownMethod(std::string_view name) {
    for (const LoginMethod& method : loginMethods)
        if (name == method.name)
            return true;
    return false;
}

std::string allowedMethods(const ConnectConfig& c) {
    std::string methods;
    for (const LoginMethod& method : loginMethods) {
        if (method.allowedBy != nullptr && !(c.*method.allowedBy))
            continue;
        if (!methods.empty())
            methods += ',';
        methods += method.name;
    }
    return methods;
}
