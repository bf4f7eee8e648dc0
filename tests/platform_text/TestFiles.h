// Scratch files for the text and language tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A scratch directory for one test, removed with everything in it when the test ends.
class TempDir {
public:
    // mkdtemp fills in XXXXXX in the writable buffer; if it fails, path_ stays empty and the
    // destructor removes nothing.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "texts-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) {
            // Errors go into ec, so the destructor never throws.
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Binary mode keeps CR LF and NUL bytes as they are; a file that cannot be opened reads as empty.
inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copying the text into bytes lets file contents be compared with the encoder's byte vectors.
inline std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
    const std::string text = FileText(path);
    return {text.begin(), text.end()};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    // Binary mode writes the content unchanged, and a failed write is not reported.
    std::ofstream(path, std::ios::binary) << content;
}
