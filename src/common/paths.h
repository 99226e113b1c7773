#pragma once
// Paths between the program's UTF-8 strings (JSON arguments, command-line
// arguments, replies) and std::filesystem::path. Always convert through these:
// on Windows, path's std::string constructor reads the ANSI code page, so a
// name with Chinese characters or emoji would come out garbled or throw.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantilo {

// The path named by UTF-8 `text`.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of `path`, with '/' between its parts: the same text on
// every system for the same names (Windows takes '/' as a separator too).
std::string path_to_utf8(const std::filesystem::path& path);

// `name` with its ASCII letters in lower case and every other byte kept: two
// spellings that a file system ignoring ASCII case takes for one name.
std::string fold_ascii_case(std::string name);

}  // namespace vantilo
