#include <gtest/gtest.h>

#include "common/text.h"

TEST(TrimSpace, RemovesUnicodeSpaceAtBothEnds) {
    struct Case { std::string_view in, out; };
    for (const Case& c : {Case{" 1 \r\n", "1"}, Case{"\u3000\u00a01\u2029\u0085", "1"},
                          Case{"\xEF\xBB\xBF" "1", "\xEF\xBB\xBF" "1"}, Case{"", ""},
                          Case{"\t\v\f", ""}, Case{"a b", "a b"}, Case{"\xff ", "\xff"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trimSpace(c.in), c.out);
    }
}
