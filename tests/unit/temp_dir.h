#pragma once

#include <filesystem>
#include <random>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

// A new folder of its own, removed with everything in it when the test is
// done. The standard library has no mkdtemp, and Windows builds of the tests
// lack the POSIX one.
class TempDir {
public:
    explicit TempDir(std::string_view prefix) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path dir =
                std::filesystem::temp_directory_path() / fmt::format("{}.{:08x}", prefix, random());
            if (std::filesystem::create_directory(dir)) {
                path_ = dir;
                return;
            }
        }
        ADD_FAILURE() << "no temporary folder could be made";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
