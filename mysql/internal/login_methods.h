#pragma once

#include <string>
#include <string_view>

#include "mysql/connect_str.h"

// The login methods the kit can answer, allowed or not.
bool knownMethod(std::string_view name);

// Those of them the connect string allows, comma-separated, as the client
// library takes its list of permitted methods.
std::string allowedMethods(const ConnectConfig& c);
