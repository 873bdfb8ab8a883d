#include "envcheck/resp.h"
