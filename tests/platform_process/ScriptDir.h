// Scratch directory with small executable scripts that stand in for outside programs.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class ScriptDir {
public:
    // mkdtemp replaces XXXXXX in place, so the string buffer must be writable; on failure path_
    // stays empty.
    ScriptDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "process-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScriptDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that only one object removes the directory.
    ScriptDir(const ScriptDir&) = delete;
    ScriptDir& operator=(const ScriptDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes an executable /bin/sh script called name with body and returns its path.
    std::filesystem::path Script(const std::string& name, const std::string& body) const {
        std::filesystem::path file = path_ / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        ::chmod(file.c_str(), 0755);
        return file;
    }

    std::string Text(const std::string& name) const {
        // Binary mode with stream iterators returns the whole file byte for byte; a missing file
        // reads as an empty string.
        std::ifstream in(path_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path path_;
};
