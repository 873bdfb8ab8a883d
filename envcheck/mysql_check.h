#pragma once

#include <string>
#include <string_view>

#include "envcheck/setting.h"

// The connect string with the check's 5-second connect time-out appended as
// its last parameter.
std::string withConnectTimeout(std::string_view connectStr);

// Proves that the settings' connect string logs in and answers a ping; the
// handle is closed before it returns.
void testMySQL(Setting globalSetting);
