#pragma once

#include "core/Errors/DomainError.hpp"

#include <cstddef>
#include <string>

namespace quillora {

// Why a file could not be opened in the reader, with the sentence shown in its banner.
class DocumentImportError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.DocumentImport";

    enum class Kind {
        unsupported,      // an extension the reader does not open
        unreadable,       // the file cannot be read or opened (damaged, no permission)
        emptyDocument,    // nothing to translate in it
        epubUnpackFailed, // not a readable ZIP archive
        archiveTooLarge,  // an EPUB beyond the entry-count or unpacked-size limits
        textTooLong,      // more text than one document may hold
    };

    // `extension` is the file's extension, or its whole name when it has none.
    static DocumentImportError unsupported(const std::string& extension);
    static DocumentImportError unreadable();
    static DocumentImportError emptyDocument();
    static DocumentImportError epubUnpackFailed();
    static DocumentImportError archiveTooLarge();
    // The message names the cap that was passed.
    static DocumentImportError textTooLong(std::size_t limitBytes);

    Kind kind() const { return kind_; }
    bool operator==(const DocumentImportError& other) const {
        return kind_ == other.kind_ && message() == other.message();
    }

private:
    DocumentImportError(Kind kind, std::string message)
        : DomainError(errorDomain, static_cast<long>(kind), std::move(message)), kind_(kind) {}
    Kind kind_;
};

} // namespace quillora
