#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The settings text as handed to the JSON reader, byte for byte the same
// length as the file, and where each member key and value starts, in document
// order: the reader reports them in the same order but not where they are.
struct ScannedText {
    std::string text;
    std::vector<std::size_t> tokenStarts;
};

ScannedText scanText(std::string_view original);

// The reader's message, its line and column recounted in the file, without
// the text it read last (lastRead, as the reader reports it) or any other
// piece of the file.
std::string syntaxErrorText(std::string_view file, std::size_t readerOffset, std::string_view what,
                            std::string_view lastRead);
