#pragma once

#include <string>
#include <string_view>

#include "mysql/db_handle.h"

// Drops every account of the user name, whatever its host part.
void deleteDbUser(DbHandle& db, std::string_view username);
// Withdraws the user's privileges on the database host by host, then reloads
// the grant tables.
void revokePrivileges(DbHandle& db, std::string_view username, std::string_view dbName);
// Creates the account at host "%" with the password.
void createDbUser(DbHandle& db, std::string_view username, const std::string& password);
void grantPrivileges(DbHandle& db, std::string_view username, std::string_view dbName,
                     std::string_view host);

std::string dropUserStatement(const SqlQuoter& quote, std::string_view username,
                              std::string_view host);
std::string revokeStatement(const SqlQuoter& quote, std::string_view username,
                            std::string_view dbName, std::string_view host);
std::string createUserStatement(const SqlQuoter& quote, std::string_view username,
                                std::string_view password);
std::string grantStatement(const SqlQuoter& quote, std::string_view username,
                           std::string_view dbName, std::string_view host);
