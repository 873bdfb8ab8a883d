#include <gtest/gtest.h>

#include <string>

#include "mysql/internal/library_hooks.h"
#include "mysql/internal/login.h"

namespace {

void ignoreReads(int, MYSQL*, const unsigned char*, std::size_t) {}

}  // namespace

TEST(AddReadHook, TheLibraryTakesAHookAndRefusesNone) {
    EXPECT_TRUE(addReadHook(ignoreReads).ok());
    Error refused = addReadHook(nullptr);
    ASSERT_TRUE(refused.failed());
    EXPECT_NE(refused.error().find("read hook"), std::string::npos) << refused.error();
}

TEST(RefusedMethod, NamesTheMethodOrWhyItCannot) {
    struct Case {
        const char* name;
        std::optional<std::string> asked;
        Error unfollowed;
        std::string text;
    };
    const std::string unnamed =
        "the server asked for an authentication plugin that the connect string does not allow";
    for (const Case& c : {
             Case{"followed", "dialog", Error(),
                  "Authentication plugin 'dialog' is not allowed by the connect string"},
             Case{"followed, nothing asked", std::nullopt, Error(), unnamed},
             Case{"hook failed", std::nullopt, "no hook",
                  unnamed + " (which one is unknown: no hook)"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusedMethod(c.asked, c.unfollowed), c.text);
    }
}
