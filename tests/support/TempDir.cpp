/*
 * Creates a uniquely named folder with mkdtemp, throwing if that fails, and removes it on
 * destruction, where a failed removal is ignored.
 */
#include "tests/support/TempDir.hpp"

#include <cstdlib>
#include <stdexcept>

namespace quillora::test {

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace quillora::test
