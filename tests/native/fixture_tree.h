// A private copy of a fixture layout, for tests that change files before or
// between reads; removed with the test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace stellix_test {

inline const std::filesystem::path kFixtures = STELLIX_FIXTURES_DIR;

class FixtureTree {
public:
    explicit FixtureTree(const char* layout) {
        std::string pattern = (std::filesystem::temp_directory_path() / "stellix-fixture-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::copy(kFixtures / layout, dir_, std::filesystem::copy_options::recursive);
    }
    ~FixtureTree() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::filesystem::path& Root() const { return dir_; }

    // Same file, new text: a descriptor kept open reads the new text.
    void Rewrite(const std::string& relative, const std::string& text) const {
        std::ofstream(dir_ / relative, std::ios::binary | std::ios::trunc) << text;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace stellix_test
