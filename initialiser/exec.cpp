/*
 * Runs one statement and passes any error to fatal behind the caller's failure text, so callers
 * check nothing themselves.
 */
#include "initialiser/exec.h"

#include "common/console.h"

void execOrFatal(DbHandle& db, std::string_view sql, std::string_view failure) {
    if (Error done = db.exec(sql); done.failed())
        fatal("{}: {}", failure, done.error());
}

void execOrFatal(DbHandle& db, const StatementBuilder& statement, std::string_view failure) {
    if (Error done = db.exec(statement); done.failed())
        fatal("{}: {}", failure, done.error());
}
