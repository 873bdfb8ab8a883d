#include "envcheck/redis_check.h"

void testRedis(Setting) {}
