#pragma once

#include <string_view>

#include <mysql.h>

#include "common/result.h"
#include "mysql/internal/results.h"
#include "mysql/internal/session_pool.h"

// 'sql' with one text parameter, sent as a server-side prepared statement;
// its rows as text, the failures told apart as readRows tells them.
Used<Result<Rows>> runPreparedQuery(MYSQL* m, const Exchange& exchange, std::string_view sql,
                                    std::string_view param);
