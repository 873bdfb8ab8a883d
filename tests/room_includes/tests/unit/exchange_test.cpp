#include "mysql/internal/exchange.h"
