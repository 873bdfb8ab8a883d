/*
 * Registers a read callback with the client library and tests a session's server capabilities.
 */
#include "mysql/library_hooks.h"

#include <fmt/format.h>

extern "C" int ma_pvio_register_callback(my_bool add, ReadHook hook);

Error addReadHook(ReadHook hook) {
    if (int answer = ma_pvio_register_callback(1, hook); answer != 0)
        return fmt::format("the client library did not take the kit's read hook (it answered {})",
                           answer);
    return std::nullopt;
}

// Meaningful only once the server's greeting has been read, which fills in these bits.
bool greetingOffersTls(const MYSQL* m) { return (m->server_capabilities & CLIENT_SSL) != 0; }
