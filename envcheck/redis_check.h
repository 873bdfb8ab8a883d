#pragma once

#include "envcheck/setting.h"

// Proves that the Redis server of the settings accepts the password, answers
// PING and has the database; ends the run with its fatal line otherwise.
void testRedis(Setting globalSetting);
