// The connect string as 02_Sollvane reads it from the settings file: parsed
// after the check's time-out is added, and shown masked beside its masked
// refusal, as the check's fatal line shows them.
//
// Input: the user on the first line, the password on the second, and the
// rest of the connect string after the "@" on the third, so
// "user\npassword\ntcp(h:1)/db?x=y" is read as "user:password@tcp(h:1)/db?x=y".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "envcheck/mysql_check.h"
#include "mysql/connect_str.h"
#include "tests/fuzz/canary.h"

namespace {

// A user holding ":" or "@", or a password holding an "@" with a "/" after it
// when the rest of the text has no "/", leaves the text itself unable to say
// where the password ends: no masking can know what to hide there.
bool splitIsAmbiguous(std::string_view user, std::string_view password, std::string_view rest) {
    if (user.find_first_of(":@") != std::string_view::npos)
        return true;
    std::size_t at = password.find('@');
    return at != std::string_view::npos && password.find('/', at) != std::string_view::npos &&
           rest.find('/') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts =
        canary::lines(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view user = parts[0];
    const std::string_view password = parts.size() > 1 ? parts[1] : std::string_view();
    const std::string_view rest = parts.size() > 2 ? parts[2] : std::string_view();
    if (splitIsAmbiguous(user, password, rest))
        return 0;

    canary::requireHidden(password, {user, rest}, [&](std::string_view pass) {
        std::string dsn = withConnectTimeout(std::string(user) + ':' + std::string(pass) + '@' +
                                             std::string(rest));
        Result<ConnectConfig> config = parseConnectStr(dsn);
        std::vector<std::string> shown{maskConnectStr(dsn)};
        if (!config)
            shown.push_back(maskConnectError(dsn, config.error()));
        return shown;
    });
    return 0;
}
