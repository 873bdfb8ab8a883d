#include "initialiser/exec.h"

#include "common/console.h"

void execOrFatal(DbHandle& db, std::string_view sql, std::string_view failure) {
    if (Error error = db.exec(sql); !error)
        fatal("{}: {}", failure, error.error());
}

void execOrFatal(DbHandle& db, const StatementBuilder& statement, std::string_view failure) {
    if (Error error = db.exec(statement); !error)
        fatal("{}: {}", failure, error.error());
}
