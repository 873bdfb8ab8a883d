#include "initialiser/sql_pieces.h"

#include <algorithm>

#include "common/text.h"

namespace {

// One way the server may read a text: the session's SQL mode decides whether
// a backslash escapes in quotes ('"' is an identifier quote without escapes
// under ANSI_QUOTES), and the server's version whether a versioned comment
// ("/*!50700 ...*/", "/*M! ...*/") is code or skipped.
struct Reading {
    bool escapeInSingle;
    bool escapeInDouble;
    bool versionedRun;
};

enum class End { code, lineComment, open };

struct Scan {
    End end = End::open;
    bool hasCode = false;  // anything but white space and comments
};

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

Scan scan(std::string_view text, Reading reading) {
    enum class State { code, single, dbl, backtick, lineComment, blockComment, hintComment };
    State state = State::code;
    bool inVersioned = false;  // inside a versioned comment read as code
    Scan result;
    const Scan unsure{};
    const std::size_t n = text.size();
    const auto at = [&](std::size_t i) { return i < n ? text[i] : '\0'; };
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        // The server reads a NUL as the end of the text in some versions.
        if (byte == 0)
            return unsure;
        // In a multi-byte character set such as GBK or SJIS a lead byte takes a
        // following "\" or "`" into its character, so a file switching to one
        // may be read otherwise than here.
        if (byte >= 0x80 && (at(i + 1) == '\\' || at(i + 1) == '`'))
            return unsure;
        switch (state) {
        case State::code:
            if (c == '\'' || c == '"' || c == '`') {
                state = c == '\'' ? State::single : c == '"' ? State::dbl : State::backtick;
                result.hasCode = true;
            } else if (c == '#') {
                state = State::lineComment;
            } else if (c == '-' && at(i + 1) == '-') {
                Dashes dashes = dashesAt(text, i);
                if (dashes == Dashes::unsure)
                    return unsure;
                if (dashes == Dashes::comment) {
                    state = State::lineComment;
                    i += 2;
                    continue;
                }
                result.hasCode = true;
            } else if (c == '/' && at(i + 1) == '*') {
                // One level of nesting is allowed in some places and not in
                // others; such a piece is left as it is.
                if (inVersioned)
                    return unsure;
                bool versioned = at(i + 2) == '!' || (at(i + 2) == 'M' && at(i + 3) == '!');
                if (versioned && reading.versionedRun) {
                    inVersioned = true;
                    i += at(i + 2) == '!' ? 3 : 4;
                    continue;
                }
                state = at(i + 2) == '+' ? State::hintComment : State::blockComment;
                i += 2;
                continue;
            } else if (c == '*' && at(i + 1) == '/' && inVersioned) {
                inVersioned = false;
                i += 2;
                continue;
            } else if (!isAsciiSpace(byte)) {
                result.hasCode = true;
            }
            break;
        case State::single:
        case State::dbl:
        case State::backtick: {
            const char quote = state == State::single ? '\'' : state == State::dbl ? '"' : '`';
            const bool escapes = state == State::single ? reading.escapeInSingle
                               : state == State::dbl    ? reading.escapeInDouble
                                                        : false;
            if (c == '\\' && escapes) {
                i += 2;
                continue;
            }
            if (c == quote) {
                if (at(i + 1) == quote) {
                    i += 2;
                    continue;
                }
                state = State::code;
            }
            break;
        }
        case State::lineComment:
            if (c == '\n')
                state = State::code;
            break;
        case State::blockComment:
        case State::hintComment:
            // Optimizer hints are read by a lexer of their own, which knows
            // quoted names.
            if (state == State::hintComment && (c == '\'' || c == '"' || c == '`'))
                return unsure;
            if (c == '/' && at(i + 1) == '*')
                return unsure;
            if (c == '*' && at(i + 1) == '/') {
                state = State::code;
                i += 2;
                continue;
            }
            break;
        }
        ++i;
    }
    if (inVersioned)
        return unsure;
    if (state == State::code)
        result.end = End::code;
    else if (state == State::lineComment)
        result.end = End::lineComment;
    return result;
}

bool isWordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' ||
           c == '$' || c >= 0x80;
}

// The word (given in upper case) anywhere in the text, in any case, as a
// whole word.
bool mentionsWord(std::string_view text, std::string_view word) {
    const auto upper = [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (upper(text[i]) != word[0] || (i > 0 && isWordByte(static_cast<unsigned char>(text[i - 1]))))
            continue;
        std::size_t k = 1;
        while (k < word.size() && upper(text[i + k]) == word[k])
            ++k;
        if (k == word.size() &&
            (i + k == text.size() || !isWordByte(static_cast<unsigned char>(text[i + k]))))
            return true;
    }
    return false;
}

}  // namespace

Joining joiningOf(std::string_view piece) {
    // A procedure answers with several results and the server marks none of
    // them as the last of its statement, so a CALL's results could not be told
    // from those of the statements after it.
    if (mentionsWord(piece, "CALL") || mentionsWord(piece, "EXECUTE"))
        return Joining::alone;
    // Readings differ only where the piece has a backslash or a versioned
    // comment; elsewhere one reading stands for all of them.
    const bool backslash = piece.find('\\') != std::string_view::npos;
    const bool versioned = piece.find("/*!") != std::string_view::npos ||
                           piece.find("/*M!") != std::string_view::npos;
    bool lineComment = false;
    for (bool escapeInSingle : {true, false})
        for (bool escapeInDouble : {true, false})
            for (bool versionedRun : {true, false}) {
                if ((!backslash && !(escapeInSingle && escapeInDouble)) ||
                    (!versioned && !versionedRun))
                    continue;
                Scan s = scan(piece, Reading{escapeInSingle, escapeInDouble, versionedRun});
                // A text of comments alone reads as an empty statement, which
                // the server refuses in front of a ";".
                if (s.end == End::open || !s.hasCode)
                    return Joining::alone;
                lineComment = lineComment || s.end == End::lineComment;
            }
    return lineComment ? Joining::afterLineBreak : Joining::joinable;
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
