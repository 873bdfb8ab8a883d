#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// How one trimmed piece of the schema file may travel. Joined with the pieces
// around it, a piece that ends inside a quote or a comment would swallow the
// ";" after it and read differently, so only a piece that is closed under
// every way the server may read it (backslash escapes on or off, in either
// kind of quote; a versioned comment run or skipped) is joined.
enum class Joining {
    alone,           // sent on its own, one statement per text
    joinable,        // the next statement may follow its ";" directly
    afterLineBreak,  // ends in a line comment: a line break must precede the ";"
};

Joining joiningOf(std::string_view piece);

// Consecutive statements that travel in one text. A batch of one carries no
// text: that statement is sent as it stands.
struct SchemaBatch {
    std::size_t count = 0;
    std::string text;
};

// The longest run of joinable statements from the front whose joined text
// stays within maxBytes; a statement that must go alone, or that does not fit
// even by itself, makes a batch of one. 'statements' must not be empty.
SchemaBatch nextBatch(std::span<const std::string_view> statements, std::size_t maxBytes);
