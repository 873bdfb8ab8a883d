/*
 * Runs the trust store search against the process's real environment and file system.
 */
#include "mysql/internal/trust_store.h"

#include <cstdlib>
#include <filesystem>

std::optional<TrustStore> hostTrustStore() {
    // With an error_code these tests return false instead of throwing, so a path that cannot be
    // examined counts as absent.
    const auto is = [](auto test) {
        return [test](const std::string& path) {
            std::error_code ignored;
            return test(std::filesystem::path(path), ignored);
        };
    };
    return findTrustStore({
        [](const char* name) -> const char* { return std::getenv(name); },
        is([](const std::filesystem::path& p, std::error_code& e) { return std::filesystem::is_regular_file(p, e); }),
        is([](const std::filesystem::path& p, std::error_code& e) { return std::filesystem::is_directory(p, e); }),
    });
}
