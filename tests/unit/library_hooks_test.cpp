/*
 * Registers a read hook that does nothing, which must succeed, then a null one, whose failure text
 * must mention "read hook".
 */
#include <gtest/gtest.h>

#include <string>

#include "mysql/internal/library_hooks.h"

namespace {

void ignoreReads(int, MYSQL*, const unsigned char*, std::size_t) {}

}  // namespace

TEST(AddReadHook, TheLibraryTakesAHookAndRefusesNone) {
    EXPECT_TRUE(addReadHook(ignoreReads).ok());
    Error refused = addReadHook(nullptr);
    ASSERT_TRUE(refused.failed());
    EXPECT_NE(refused.error().find("read hook"), std::string::npos) << refused.error();
}
