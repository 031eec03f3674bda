/*
 * Streams a file through OpenSSL's SHA-256 and spells the digest in hex. The digest context is
 * initialised once, updated per chunk and finalised after the last. The file and the context
 * belong to unique_ptrs, so they are released when a cancellation or failure throws midway.
 */
#include "core/LLM/FileIntegrity.hpp"

#include "core/Base/AtomicFile.hpp"
#include "core/Base/Cancellation.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace quillora {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const {
        std::fclose(file);
    } // a close error changes nothing read
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

[[noreturn]] void throwDigestFailure() {
    throw FileError("无法计算文件校验值", 0);
}

} // namespace

std::string FileIntegrity::sha256Hex(const std::filesystem::path& file, std::stop_token stop) {
    std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(file.c_str(), "rb"));
    if (!handle) throw FileError("无法打开文件以校验", errno);

    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throwDigestFailure();

    std::vector<unsigned char> chunk(chunkBytes);
    while (true) {
        throwIfCancelled(stop);
        const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), handle.get());
        // Hashed before the short-read test below, because the last chunk is usually a short one.
        // An empty file skips the update and yields the digest of no input.
        if (read > 0 && EVP_DigestUpdate(context.get(), chunk.data(), read) != 1)
            throwDigestFailure();
        // A short count means either end of file or an error; ferror tells them apart, so a partly
        // read file never yields a digest.
        if (read < chunk.size()) {
            if (std::ferror(handle.get())) throw FileError("读取文件失败，无法校验", EIO);
            break; // end of file
        }
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) throwDigestFailure();
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xA7 becomes "a7".
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

} // namespace quillora
