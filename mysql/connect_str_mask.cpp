#include "mysql/connect_str.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"

// Masking a connect string, and the refusal that quotes parts of it: wherever
// either is shown, the password field is replaced by the secret mask.

namespace {

struct Span {
    std::size_t begin;
    std::size_t end;
    bool overlaps(std::size_t from, std::size_t to) const { return from < end && to > begin; }
};

// Where the masker takes the password to be. The head before the last "/"
// holds the "@" of a well-formed text; failing that, the last "@" anywhere
// covers a password whose own "/" was taken for the database's.
std::optional<Span> passwordSpan(std::string_view text) {
    std::size_t slash = text.rfind('/');
    std::string_view head = slash == std::string_view::npos ? text : text.substr(0, slash);
    std::size_t at = head.rfind('@');
    if (at == std::string_view::npos)
        at = text.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t colon = text.substr(0, at).find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return Span{colon + 1, at};
}

// The connect string as a refusal may repeat it, and for each byte the
// stretch of the connect string it stands for.
struct Rendering {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> source;

    void add(std::string_view bytes, std::size_t from, std::size_t to) {
        text += bytes;
        source.insert(source.end(), bytes.size(), {from, to});
    }
};

std::vector<Rendering> renderings(std::string_view text) {
    Rendering raw;
    for (std::size_t i = 0; i < text.size(); ++i)
        raw.add(text.substr(i, 1), i, i + 1);
    Rendering escaped;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = decodeUtf8(text.substr(i)).length;
        std::string one = quoted(text.substr(i, length));
        escaped.add(std::string_view(one).substr(1, one.size() - 2), i, i + length);
        i += length;
    }
    std::vector<Rendering> all{raw, escaped};
    for (bool plusIsSpace : {false, true}) {
        Rendering decoded;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (std::optional<char> byte = escapedByte(text, i)) {
                decoded.add(std::string(1, *byte), i, i + 3);
                i += 2;
            } else {
                decoded.add(text[i] == '+' && plusIsSpace ? " " : text.substr(i, 1), i, i + 1);
            }
        }
        all.push_back(std::move(decoded));
    }
    return all;
}

// Three bytes in a row of the error that also stand in a rendering, where
// they cover the password, repeat it; a longer repeat is a chain of such
// triples. Shorter ones are mostly the wording's own letters.
void markRepeatedRuns(std::string_view error, const std::vector<Rendering>& shown, Span password,
                      std::vector<bool>& secret) {
    constexpr std::size_t run = 3;
    // For each triple, which of its bytes lie over the password.
    std::unordered_map<std::string_view, unsigned> overPassword;
    for (const Rendering& rendering : shown) {
        for (std::size_t i = 0; i + run <= rendering.text.size(); ++i) {
            unsigned bits = 0;
            for (std::size_t k = 0; k < run; ++k)
                if (password.overlaps(rendering.source[i + k].first, rendering.source[i + k].second))
                    bits |= 1u << k;
            if (bits != 0)
                overPassword[std::string_view(rendering.text).substr(i, run)] |= bits;
        }
    }
    for (std::size_t i = 0; i + run <= error.size(); ++i) {
        auto found = overPassword.find(error.substr(i, run));
        if (found == overPassword.end())
            continue;
        for (std::size_t k = 0; k < run; ++k)
            if (found->second & (1u << k))
                secret[i + k] = true;
    }
}

// A piece in double quotes is always cut from the connect string, so even a
// short one (a duration's unit) counts once it stands over the password.
void markQuotedPieces(std::string_view error, const std::vector<Rendering>& shown, Span password,
                      std::vector<bool>& secret) {
    std::vector<std::string> overPassword;
    for (const Rendering& rendering : shown) {
        std::string& text = overPassword.emplace_back();
        for (std::size_t i = 0; i < rendering.text.size(); ++i)
            if (password.overlaps(rendering.source[i].first, rendering.source[i].second))
                text += rendering.text[i];
    }
    for (std::size_t open = error.find('"'); open != std::string_view::npos;) {
        std::size_t close = open + 1;
        while (close < error.size() && error[close] != '"')
            close += error[close] == '\\' ? 2 : 1;
        if (close >= error.size())
            return;
        std::string_view piece = error.substr(open + 1, close - open - 1);
        if (!piece.empty() && std::any_of(overPassword.begin(), overPassword.end(), [&](const std::string& text) {
                return text.find(piece) != std::string::npos;
            }))
            std::fill(secret.begin() + static_cast<std::ptrdiff_t>(open + 1),
                      secret.begin() + static_cast<std::ptrdiff_t>(close), true);
        open = error.find('"', close + 1);
    }
}

// Each stretch of marked bytes becomes one secret mask; a character is shown
// whole or masked whole.
std::string withMaskOver(std::string_view error, const std::vector<bool>& secret) {
    std::string masked;
    bool masking = false;
    for (std::size_t i = 0; i < error.size();) {
        std::size_t length = decodeUtf8(error.substr(i)).length;
        bool hidden = std::find(secret.begin() + static_cast<std::ptrdiff_t>(i),
                                secret.begin() + static_cast<std::ptrdiff_t>(i + length), true) !=
                      secret.begin() + static_cast<std::ptrdiff_t>(i + length);
        if (!hidden)
            masked += error.substr(i, length);
        else if (!masking)
            masked += secretMask;
        masking = hidden;
        i += length;
    }
    return masked;
}

}  // namespace

std::string maskConnectStr(std::string_view text) {
    std::optional<Span> password = passwordSpan(text);
    if (!password)
        return std::string(text);
    return fmt::format("{}{}{}", text.substr(0, password->begin), secretMask, text.substr(password->end));
}

std::string maskConnectError(std::string_view connectStr, std::string_view error) {
    std::optional<Span> password = passwordSpan(connectStr);
    if (!password)
        return std::string(error);
    std::vector<Rendering> shown = renderings(connectStr);
    std::vector<bool> secret(error.size(), false);
    markRepeatedRuns(error, shown, *password, secret);
    markQuotedPieces(error, shown, *password, secret);
    return withMaskOver(error, secret);
}
