/*
 * Checks the SHA-256 that FileIntegrity computes from a file in chunks against OpenSSL's one-shot
 * digest and against fixed digests of known content. It also pins what comes in place of a digest:
 * FileError for something that cannot be read, CancellationError once a stop was requested. Each
 * test writes into its own TempDir.
 */
#include "core/LLM/FileIntegrity.hpp"
#include "core/Base/AtomicFile.hpp"
#include "core/Base/Cancellation.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

using namespace quillora;

namespace {

// A one-shot digest of the whole content, to compare the streamed one with.
std::string oneShotSHA256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // Room for two hex digits and the terminating zero. The %02x keeps leading zeros, so 32 digest
    // bytes give exactly 64 characters.
    char hex[3];
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

// i * 131 alone would repeat every 256 bytes; i / 4096 shifts the values by one in each further
// 4096-byte block. Byte 0 is 0, while byte 4096 is 1.
std::string patterned(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return bytes;
}

TEST(FileIntegrityTest, streamedDigestEqualsOneShotDigestAroundChunkBoundaries) {
    test::TempDir dir;
    const std::size_t chunk = FileIntegrity::chunkBytes;
    // Covers no data, a single byte, one chunk less a byte, exactly one, one more, and two chunks
    // with 17 bytes left over.
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk + 17}) {
        SCOPED_TRACE(length);
        const std::string content = patterned(length);
        const auto file = dir / "blob.bin";
        // The temporary stream closes at the end of the statement, so the content is written out
        // before it is hashed.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const std::string digest = FileIntegrity::sha256Hex(file);
        EXPECT_EQ(digest, oneShotSHA256(content));
        EXPECT_EQ(digest.size(), 64u);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(FileIntegrityTest, knownDigestsOfEmptyAndShortInput) {
    test::TempDir dir;
    std::ofstream(dir / "empty");
    EXPECT_EQ(FileIntegrity::sha256Hex(dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::ofstream(dir / "abc") << "abc";
    EXPECT_EQ(FileIntegrity::sha256Hex(dir / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileIntegrityTest, unreadableFilesThrowInsteadOfGivingADigest) {
    test::TempDir dir;
    EXPECT_THROW(FileIntegrity::sha256Hex(dir / "missing.bin"), FileError);
    // A folder opens on Linux but fails its first read.
    EXPECT_THROW(FileIntegrity::sha256Hex(dir.path()), FileError);
}

TEST(FileIntegrityTest, stopsBetweenChunksWhenCancelled) {
    test::TempDir dir;
    std::ofstream(dir / "blob.bin", std::ios::binary) << patterned(1024);
    std::stop_source stop;
    // Requested before the call, so even a small, readable file must give no digest.
    stop.request_stop();
    EXPECT_THROW(FileIntegrity::sha256Hex(dir / "blob.bin", stop.get_token()), CancellationError);
}

} // namespace
