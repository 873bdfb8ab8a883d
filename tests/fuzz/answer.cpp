// The operator's answer to the question before an existing database is
// replaced: only a line that reads as 1 goes on, and nothing beyond that line
// is taken from the input.

#include <unistd.h>
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "common/handles.h"
#include "common/text.h"
#include "initialiser/database_steps.h"

namespace {

using Stream = std::unique_ptr<std::FILE, Releaser<fclose>>;

// "1", "+1", "001" with any white space around; no other text.
bool readsAsOne(std::string_view answer) {
    answer = trimSpace(answer);
    if (answer.starts_with('+'))
        answer.remove_prefix(1);
    std::size_t ones = answer.find_first_not_of('0');
    return ones != std::string_view::npos && answer.substr(ones) == "1";
}

}  // namespace

// The question and the echo of a wrong answer go to standard output, which
// the fuzzer has no use for.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0)
        dup2(devNull, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;  // fmemopen refuses an empty buffer
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Stream input(fmemopen(const_cast<std::uint8_t*>(data), size, "r"));
    if (!input)
        return 0;
    bool confirmed = queryUserInput("question", input.get());

    std::size_t newline = text.find('\n');
    bool expected = newline != std::string_view::npos && readsAsOne(text.substr(0, newline + 1));
    std::size_t taken = newline == std::string_view::npos ? size : newline + 1;
    if (confirmed != expected || static_cast<std::size_t>(std::ftell(input.get())) != taken)
        __builtin_trap();
    return 0;
}
