#pragma once

#include <span>
#include <string>

#include "common/word_stretch.h"

// Overwrites with 'x' every character of a Windows command line that spells
// the given stretches of its words: escaping backslashes and quotes written
// inside the value included, the quotes that only group the word kept, so
// the line keeps its length and every other word reads as before.
// `systemWords` are the words as Windows itself split the line; should the
// line split differently here, every word after the program's name is
// overwritten instead, since a value must not stay readable.
void hideInWindowsCommandLine(std::u16string& line, std::span<const std::u16string> systemWords,
                              std::span<const WordStretch> stretches);
