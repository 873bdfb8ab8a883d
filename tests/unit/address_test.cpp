/*
 * Checks that an address text is either split into host and port or refused with an exact message,
 * from one table of cases. An empty error column marks a text that must be accepted.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "net/address.h"

TEST(DialAddress, SplitsHostAndPortOrNamesTheFault) {
    struct Case { std::string_view addr, host; int port; std::string_view error; };
    // Faults in the split read "dial tcp: address h: ...", faults in the port "dial tcp h:0:
    // invalid port". The accepted ports 1 and 65535 and the refused 0 and 65536 fix both ends of
    // the range.
    const Case cases[] = {
        {"127.0.0.1:6379", "127.0.0.1", 6379, ""},
        {"[::1]:3306", "::1", 3306, ""},
        {"localhost:1", "localhost", 1, ""},
        {":65535", "", 65535, ""},
        {"[fe80::1%eth0]:3306", "fe80::1%eth0", 3306, ""},
        {"h:+80", "h", 80, ""},
        {"::1:6379", "", 0, "dial tcp: address ::1:6379: too many colons in address"},
        {"h", "", 0, "dial tcp: address h: missing port in address"},
        {"[::1]", "", 0, "dial tcp: address [::1]: missing port in address"},
        {"[::1:3306", "", 0, "dial tcp: address [::1:3306: missing ']' in address"},
        {"[::1]x:1", "", 0, "dial tcp: address [::1]x:1: missing port in address"},
        {"a[b:1", "", 0, "dial tcp: address a[b:1: unexpected '[' in address"},
        {"a]b:1", "", 0, "dial tcp: address a]b:1: unexpected ']' in address"},
        {"h:0", "", 0, "dial tcp h:0: invalid port"},
        {"h:65536", "", 0, "dial tcp h:65536: invalid port"},
        {"h:-1", "", 0, "dial tcp h:-1: invalid port"},
        {"h:http", "", 0, "dial tcp h:http: invalid port"},
        {"h:", "", 0, "dial tcp h:: invalid port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        Result<DialAddress> address = dialAddress(c.addr);
        if (c.error.empty()) {
            // Asserted, because the lines below read the value, which a refused address does not
            // have.
            ASSERT_TRUE(address) << address.error();
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->port, c.port);
        } else {
            ASSERT_FALSE(address);
            EXPECT_EQ(address.error(), c.error);
        }
    }
}
