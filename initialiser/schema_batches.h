#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How one trimmed piece of the schema file may travel. Only a piece that is
// plainly one simple statement (by its leading keywords) is joined with the
// pieces around it, and only when it is closed under every way the server may
// read it (backslash escapes on or off, in either kind of quote): a piece
// ending inside a quote or a comment would swallow the ";" after it. Every
// other piece goes alone and reads as it would alone.
enum class Joining {
    alone,           // sent on its own, one statement per text
    joinable,        // the next statement may follow its ";" directly
    afterLineBreak,  // ends in a line comment: a line break must precede the ";"
};

Joining joiningOf(std::string_view piece);

// Whether any two statements in a row of the file text may be joined, so that
// sending the file in batches could save a round trip at all.
bool hasJoinablePair(std::string_view file);

// The next statement of the file text: the piece up to the next ";" (or the
// end), trimmed of white space, empty pieces skipped. 'rest' moves past its
// ";"; an empty result means no statement is left.
std::string_view nextStatement(std::string_view& rest);

// Consecutive statements from the front of the file text that travel in one
// text.
struct SchemaBatch {
    std::size_t count = 0;   // 0 when no statement is left
    std::string_view first;  // a batch of one is sent as it stands
    std::string text;        // the statements joined, when there are several
    std::size_t length = 0;  // how much of the file text they take up
};

// The longest run of joinable statements from the front whose joined text
// stays within maxBytes; a statement that must go alone, or that does not fit
// even by itself, makes a batch of one.
SchemaBatch nextBatch(std::string_view rest, std::size_t maxBytes);
