#include "initialiser/schema_batches.h"

#include <algorithm>

#include "common/text.h"

using namespace std::string_view_literals;

namespace {

// One way the server may read a text: the session's SQL mode decides whether
// a backslash escapes in quotes ('"' is an identifier quote without escapes
// under ANSI_QUOTES).
struct Reading {
    bool escapeInSingle;
    bool escapeInDouble;
};

enum class End { code, lineComment, open };

bool isAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "--" starts a comment only before a blank or a control character; whether
// a byte above ASCII counts as blank depends on the session's character set.
enum class Dashes { comment, code, unsure };

Dashes dashesAt(std::string_view text, std::size_t i) {
    if (i + 2 >= text.size())
        return Dashes::comment;  // the join puts a line break right after it
    unsigned char after = static_cast<unsigned char>(text[i + 2]);
    if (after >= 0x80)
        return Dashes::unsure;
    return after <= 0x20 || after == 0x7f ? Dashes::comment : Dashes::code;
}

enum class State { code, single, dbl, backtick, lineComment, blockComment };

// Where a scan stands in the text under one reading.
struct Scanner {
    std::string_view text;
    Reading reading;
    State state = State::code;

    char at(std::size_t i) const { return i < text.size() ? text[i] : '\0'; }
};

// Each step reads the character at i in the scanner's state and returns where
// the scan goes on, or unsure when the server might read the piece some other
// way than here.
constexpr std::size_t unsure = std::string_view::npos;

std::size_t stepInCode(Scanner& scan, std::size_t i) {
    const char c = scan.text[i];
    if (c == '\'' || c == '"' || c == '`') {
        scan.state = c == '\'' ? State::single : c == '"' ? State::dbl : State::backtick;
    } else if (c == '#') {
        scan.state = State::lineComment;
    } else if (c == '-' && scan.at(i + 1) == '-') {
        Dashes dashes = dashesAt(scan.text, i);
        if (dashes == Dashes::unsure)
            return unsure;
        if (dashes == Dashes::comment) {
            scan.state = State::lineComment;
            return i + 2;
        }
    } else if (c == '/' && scan.at(i + 1) == '*') {
        scan.state = State::blockComment;
        return i + 2;
    }
    return i + 1;
}

std::size_t stepInQuote(Scanner& scan, std::size_t i) {
    const char quote = scan.state == State::single ? '\'' : scan.state == State::dbl ? '"' : '`';
    const bool escapes = scan.state == State::single ? scan.reading.escapeInSingle
                       : scan.state == State::dbl    ? scan.reading.escapeInDouble
                                                     : false;
    const char c = scan.text[i];
    if (c == '\\' && escapes)
        return i + 2;
    if (c == quote) {
        if (scan.at(i + 1) == quote)
            return i + 2;
        scan.state = State::code;
    }
    return i + 1;
}

std::size_t stepInLineComment(Scanner& scan, std::size_t i) {
    if (scan.text[i] == '\n')
        scan.state = State::code;
    return i + 1;
}

std::size_t stepInBlockComment(Scanner& scan, std::size_t i) {
    const char c = scan.text[i];
    // One level of nesting is allowed in some places and not in others; such
    // a piece is left as it is.
    if (c == '/' && scan.at(i + 1) == '*')
        return unsure;
    if (c == '*' && scan.at(i + 1) == '/') {
        scan.state = State::code;
        return i + 2;
    }
    return i + 1;
}

std::size_t step(Scanner& scan, std::size_t i) {
    switch (scan.state) {
        case State::code: return stepInCode(scan, i);
        case State::single:
        case State::dbl:
        case State::backtick: return stepInQuote(scan, i);
        case State::lineComment: return stepInLineComment(scan, i);
        case State::blockComment: return stepInBlockComment(scan, i);
    }
    return unsure;
}

// Bytes that some server or character set reads otherwise than the scan does,
// whatever the state.
bool readOtherwise(const Scanner& scan, std::size_t i) {
    const unsigned char byte = static_cast<unsigned char>(scan.text[i]);
    // The server reads a NUL as the end of the text in some versions.
    if (byte == 0)
        return true;
    // In a multi-byte character set such as GBK or SJIS a lead byte takes a
    // following "\" or "`" into its character, so a file switching to one
    // may be read otherwise than here.
    return byte >= 0x80 && (scan.at(i + 1) == '\\' || scan.at(i + 1) == '`');
}

// How the text ends under the reading; open when it ends inside a quote or a
// comment, or when the server might read it some other way.
End scan(std::string_view text, Reading reading) {
    Scanner scanner{text, reading};
    for (std::size_t i = 0; i < text.size();) {
        if (readOtherwise(scanner, i))
            return End::open;
        i = step(scanner, i);
        if (i == unsure)
            return End::open;
    }
    if (scanner.state == State::code)
        return End::code;
    return scanner.state == State::lineComment ? End::lineComment : End::open;
}

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isWordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' ||
           c == '$' || c >= 0x80;
}

// The letters anywhere in the text, in any case, even inside a longer word:
// digits of a versioned comment or a name around them must not hide them.
bool holdsLetters(std::string_view text, std::string_view letters) {
    auto found = std::search(text.begin(), text.end(), letters.begin(), letters.end(),
                             [](char a, char b) { return upperAscii(a) == b; });
    return found != text.end();
}

// Past white space and plain comments; npos when a comment does not close.
std::size_t skipBlank(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (isAsciiSpace(c)) {
            ++i;
        } else if (c == '#' || (c == '-' && text.substr(i, 2) == "--" &&
                                dashesAt(text, i) == Dashes::comment)) {
            i = text.find('\n', i);
        } else if (text.substr(i, 2) == "/*") {
            std::size_t close = text.find("*/", i + 2);
            i = close == std::string_view::npos ? close : close + 2;
        } else {
            break;
        }
    }
    return i;
}

// The word that starts at i, in upper case.
std::string_view wordAt(std::string_view text, std::size_t i, std::string& word) {
    word.clear();
    while (i < text.size() && isWordByte(static_cast<unsigned char>(text[i])))
        word += upperAscii(text[i++]);
    return word;
}

// The statement kinds that are one plain statement whatever follows them, so
// that joined with others each reads as it does alone: none of them opens a
// compound statement or a routine body, where a ";" belongs to the statement.
bool opensPlainStatement(std::string_view piece) {
    static constexpr std::string_view leads[][3] = {
        {"INSERT"}, {"REPLACE"}, {"UPDATE"}, {"DELETE"},
        {"CREATE", "TABLE"}, {"CREATE", "INDEX"}, {"CREATE", "UNIQUE", "INDEX"},
        {"ALTER", "TABLE"}, {"DROP", "TABLE"},
    };
    std::string word;
    for (const auto& lead : leads) {
        std::size_t i = 0;
        bool matches = true;
        for (std::string_view keyword : lead) {
            if (keyword.empty())
                break;
            i = skipBlank(piece, i);
            if (i == std::string_view::npos || wordAt(piece, i, word) != keyword) {
                matches = false;
                break;
            }
            i += keyword.size();
        }
        if (matches)
            return true;
    }
    return false;
}

}  // namespace

Joining joiningOf(std::string_view piece) {
    if (!opensPlainStatement(piece))
        return Joining::alone;
    // A versioned comment is run or skipped by the server's version, each on
    // its own, and an optimizer hint is read by a lexer of its own; "[" quotes
    // a name under MSSQL; "$" may open a quote on some servers. A CALL or an
    // EXECUTE answers with results of its own, and a BEGIN may open a block.
    // None of them is read the same way everywhere, so such a piece goes
    // alone wherever the letters stand.
    for (std::string_view letters : {"/*!"sv, "/*M!"sv, "/*+"sv, "["sv, "$"sv, "CALL"sv,
                                     "EXECUTE"sv, "BEGIN"sv})
        if (holdsLetters(piece, letters))
            return Joining::alone;
    // Readings differ only where the piece has a backslash; elsewhere one
    // reading stands for all of them.
    const bool backslash = piece.find('\\') != std::string_view::npos;
    bool lineComment = false;
    for (bool escapeInSingle : {true, false})
        for (bool escapeInDouble : {true, false}) {
            if (!backslash && !(escapeInSingle && escapeInDouble))
                continue;
            End end = scan(piece, Reading{escapeInSingle, escapeInDouble});
            if (end == End::open)
                return Joining::alone;
            lineComment = lineComment || end == End::lineComment;
        }
    return lineComment ? Joining::afterLineBreak : Joining::joinable;
}

bool hasJoinablePair(std::string_view file) {
    bool previousJoins = false;
    for (;;) {
        std::string_view statement = nextStatement(file);
        if (statement.empty())
            return false;
        bool joins = joiningOf(statement) != Joining::alone;
        if (joins && previousJoins)
            return true;
        previousJoins = joins;
    }
}

std::string_view nextStatement(std::string_view& rest) {
    while (!rest.empty()) {
        std::size_t semicolon = rest.find(';');
        std::string_view statement = trimSpace(rest.substr(0, semicolon));
        rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
        if (!statement.empty())
            return statement;
    }
    return {};
}

SchemaBatch nextBatch(std::string_view rest, std::size_t maxBytes) {
    SchemaBatch batch;
    std::string_view cursor = rest;
    batch.first = nextStatement(cursor);
    batch.length = rest.size() - cursor.size();
    if (batch.first.empty())
        return batch;
    batch.count = 1;
    Joining joining = joiningOf(batch.first);
    if (joining == Joining::alone || batch.first.size() > maxBytes)
        return batch;
    batch.text.reserve(std::min(maxBytes, rest.size()));
    batch.text = batch.first;
    for (;;) {
        std::string_view next = nextStatement(cursor);
        if (next.empty())
            break;
        std::string_view separator = joining == Joining::afterLineBreak ? "\n;" : ";";
        joining = joiningOf(next);
        if (joining == Joining::alone ||
            batch.text.size() + separator.size() + next.size() > maxBytes)
            break;
        batch.text += separator;
        batch.text += next;
        ++batch.count;
        batch.length = rest.size() - cursor.size();
    }
    if (batch.count == 1)
        batch.text = std::string();
    return batch;
}
