/* The socket layer of the Redis client library (net.c) is POSIX-only and is
 * not built for Windows: the kit uses only the library's reply reader and its
 * command encoder, and does its own networking. hiredis.c, which holds the
 * encoder, also holds the connect functions that call into net.c; these
 * definitions take net.c's place so that hiredis.c links unchanged, and make
 * every connect through the library fail with a clear error. */

#include "net.h"

/* Defined in hiredis.c, declared in no header. */
void __redisSetError(redisContext *c, int type, const char *str);

static int unavailable(redisContext *c) {
    __redisSetError(c, REDIS_ERR_OTHER,
                    "hiredis networking is not built into this Windows library");
    return REDIS_ERR;
}

int redisCheckSocketError(redisContext *c) {
    return unavailable(c);
}

int redisContextSetTimeout(redisContext *c, const struct timeval tv) {
    (void)tv;
    return unavailable(c);
}

int redisContextConnectTcp(redisContext *c, const char *addr, int port,
                           const struct timeval *timeout) {
    (void)addr; (void)port; (void)timeout;
    return unavailable(c);
}

int redisContextConnectBindTcp(redisContext *c, const char *addr, int port,
                               const struct timeval *timeout, const char *source_addr) {
    (void)addr; (void)port; (void)timeout; (void)source_addr;
    return unavailable(c);
}

int redisContextConnectUnix(redisContext *c, const char *path,
                            const struct timeval *timeout) {
    (void)path; (void)timeout;
    return unavailable(c);
}

int redisKeepAlive(redisContext *c, int interval) {
    (void)interval;
    return unavailable(c);
}
