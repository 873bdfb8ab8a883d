#include <gtest/gtest.h>

#include <string>

#include "mysql/library_hooks.h"
#include "mysql/login.h"

namespace {

void ignoreReads(int, MYSQL*, const unsigned char*, std::size_t) {}

}  // namespace

TEST(AddReadHook, TheLibraryTakesAHookAndRefusesNone) {
    EXPECT_EQ(addReadHook(ignoreReads), std::nullopt);
    Error refused = addReadHook(nullptr);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("read hook"), std::string::npos) << *refused;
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
             Case{"followed", "dialog", std::nullopt,
                  "Authentication plugin 'dialog' is not allowed by the connect string"},
             Case{"followed, nothing asked", std::nullopt, std::nullopt, unnamed},
             Case{"hook failed", std::nullopt, "no hook",
                  unnamed + " (which one is unknown: no hook)"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusedMethod(c.asked, c.unfollowed), c.text);
    }
}
