/*
 * Checks which login methods the client recognises by name, and how the connect string's flags
 * become the comma-separated list of methods it may use.
 */
#include <gtest/gtest.h>

#include <string>

#include "mysql/internal/client_options.h"

TEST(KnownMethod, OnlyTheMethodsTheKitCanAnswer) {
    for (const char* name : {"mysql_native_password", "caching_sha2_password", "sha256_password",
                             "client_ed25519", "mysql_clear_password", "mysql_old_password"})
        EXPECT_TRUE(knownMethod(name)) << name;
    // The name lacking its last letter shows that a method must match whole; a prefix is not
    // enough.
    for (const char* name : {"dialog", "auth_gssapi_client", "dialog_xyz", "", "mysql_native_passwor"})
        EXPECT_FALSE(knownMethod(name)) << name;
}

TEST(AllowedMethods, FollowTheConnectStringsFlags) {
    struct Case {
        const char* name;
        bool native, cleartext, old;
        std::string methods;
    };
    // These three are listed whatever the flags say. The flagged methods follow in a fixed order:
    // native, cleartext, old.
    const std::string always = "caching_sha2_password,sha256_password,client_ed25519";
    for (const Case& c : {
             Case{"defaults", true, false, false, always + ",mysql_native_password"},
             Case{"no native", false, false, false, always},
             Case{"cleartext", true, true, false,
                  always + ",mysql_native_password,mysql_clear_password"},
             Case{"all", true, true, true,
                  always + ",mysql_native_password,mysql_clear_password,mysql_old_password"},
             Case{"old without native", false, false, true, always + ",mysql_old_password"},
         }) {
        SCOPED_TRACE(c.name);
        // A new config for each row, so no flag carries over. The last row shows that old
        // passwords do not depend on native ones.
        ConnectConfig config;
        config.allowNativePasswords = c.native;
        config.allowCleartextPasswords = c.cleartext;
        config.allowOldPasswords = c.old;
        EXPECT_EQ(allowedMethods(config), c.methods);
    }
}
