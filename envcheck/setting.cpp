#include "envcheck/setting.h"

std::optional<std::string> decodeSetting(std::string_view, Setting&) { return "not built yet"; }
void loadSetting(Setting&) {}
