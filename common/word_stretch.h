#pragma once

#include <cstddef>

// A stretch of one word of a command line: the word's index (the program's
// name is 0), and its first character and length, counted in the units of
// the text it refers to (bytes of a UTF-8 word, or UTF-16 units).
struct WordStretch {
    std::size_t word;
    std::size_t offset;
    std::size_t length;
};
