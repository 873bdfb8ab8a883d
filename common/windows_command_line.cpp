#include "common/windows_command_line.h"

#include <algorithm>
#include <vector>

namespace {

// The characters of the line that one character of a word was written with:
// one, or a backslash pair, or a backslash and the quote it escapes.
struct Source {
    std::size_t first;
    std::size_t last;
};

struct SplitWord {
    std::u16string text;
    std::vector<Source> sources;  // one per character of text

    void add(char16_t c, std::size_t first, std::size_t last) {
        text += c;
        sources.push_back({first, last});
    }
};

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program's name ends at the next quote when it starts with one, else at
// the first blank; backslashes and quotes inside it mean nothing.
std::size_t splitProgramName(std::u16string_view line, SplitWord& name) {
    std::size_t i = 0;
    if (!line.empty() && line[0] == u'"') {
        for (i = 1; i < line.size() && line[i] != u'"'; ++i)
            name.add(line[i], i, i);
        if (i < line.size())
            ++i;
    } else {
        for (; i < line.size() && !isBlank(line[i]); ++i)
            name.add(line[i], i, i);
    }
    return i;
}

// The run of quotes at i, after the word took the 'backslashes' before it
// as they stand: half of those backslashes stay (each written as a pair),
// and an odd one out escapes the first quote. Returns where the run ends;
// 'quotes' counts the grouping quotes still open.
std::size_t takeQuotes(std::u16string_view line, std::size_t i, std::size_t backslashes, int& quotes,
                       SplitWord& word) {
    std::size_t run = i - backslashes;
    std::size_t kept = backslashes / 2;
    word.text.resize(word.text.size() - (backslashes - kept));
    word.sources.resize(word.text.size());
    for (std::size_t k = 0; k < kept; ++k)
        word.sources[word.sources.size() - kept + k] = {run + 2 * k, run + 2 * k + 1};
    if (backslashes % 2 == 0)
        ++quotes;
    else
        word.add(u'"', run + 2 * kept, i);
    for (++i; i < line.size() && line[i] == u'"'; ++i) {
        if (++quotes == 3) {
            word.add(u'"', i, i);
            quotes = 0;
        }
    }
    if (quotes == 2)
        quotes = 0;
    return i;
}

// The rules Windows splits the words after the program's name by: 2n
// backslashes before a quote stand for n backslashes and the quote groups,
// 2n+1 for n backslashes and a quote; other backslashes are themselves; the
// third of consecutive grouping quotes stands for a quote.
std::vector<SplitWord> splitWords(std::u16string_view line) {
    std::vector<SplitWord> words(1);
    std::size_t i = splitProgramName(line, words[0]);
    const auto skipBlanks = [&] {
        while (i < line.size() && isBlank(line[i]))
            ++i;
    };
    skipBlanks();
    if (i == line.size())
        return words;
    words.emplace_back();
    int quotes = 0;
    std::size_t backslashes = 0;
    while (i < line.size()) {
        SplitWord& word = words.back();
        char16_t c = line[i];
        if (isBlank(c) && quotes == 0) {
            skipBlanks();
            backslashes = 0;
            if (i < line.size())
                words.emplace_back();
        } else if (c == u'\\') {
            word.add(c, i, i);
            ++backslashes;
            ++i;
        } else if (c == u'"') {
            i = takeQuotes(line, i, backslashes, quotes, word);
            backslashes = 0;
        } else {
            word.add(c, i, i);
            backslashes = 0;
            ++i;
        }
    }
    return words;
}

bool sameWords(const std::vector<SplitWord>& ours, std::span<const std::u16string> system) {
    return std::equal(ours.begin(), ours.end(), system.begin(), system.end(),
                      [](const SplitWord& a, const std::u16string& b) { return a.text == b; });
}

}  // namespace

void hideInWindowsCommandLine(std::u16string& line, std::span<const std::u16string> systemWords,
                              std::span<const WordStretch> stretches) {
    if (stretches.empty())
        return;
    std::vector<SplitWord> words = splitWords(line);
    if (!sameWords(words, systemWords)) {
        SplitWord name;
        for (std::size_t i = splitProgramName(line, name); i < line.size(); ++i)
            if (!isBlank(line[i]))
                line[i] = u'x';
        return;
    }
    for (const WordStretch& stretch : stretches) {
        if (stretch.word >= words.size())
            continue;
        const std::vector<Source>& sources = words[stretch.word].sources;
        std::size_t end = std::min(sources.size(), stretch.offset + stretch.length);
        for (std::size_t k = std::min(stretch.offset, end); k < end; ++k)
            std::fill(line.begin() + static_cast<std::ptrdiff_t>(sources[k].first),
                      line.begin() + static_cast<std::ptrdiff_t>(sources[k].last) + 1, u'x');
    }
}
