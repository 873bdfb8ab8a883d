/*
 * Wraps two client library calls so that callers get an Error or a plain yes or no.
 */
#include "mysql/internal/library_hooks.h"

#include <fmt/format.h>

extern "C" int ma_pvio_register_callback(my_bool add, ReadHook hook);

Error addReadHook(ReadHook hook) {
    if (int answer = ma_pvio_register_callback(1, hook); answer != 0)
        return fmt::format("the client library did not take the kit's read hook (it answered {})",
                           answer);
    return {};
}

bool greetingOffersTls(MYSQL* m) {
    // Zero stands if the call below stores nothing, and the answer is then no.
    unsigned long capabilities = 0;
    mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    return (capabilities & CLIENT_SSL) != 0;
}
