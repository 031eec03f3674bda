#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quillora::test {

// One entry of a test archive. A link entry stores its target as content and carries the
// Unix symbolic-link mode, as zip -y writes it.
struct ArchiveEntry {
    std::string name;
    std::string content;
    bool symbolicLink = false;
};

// Writes a ZIP archive with libzip, entries in order (deflated).
inline void writeArchive(const std::filesystem::path& file,
                         const std::vector<ArchiveEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const ArchiveEntry& entry : entries) {
        zip_source_t* source =
            zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index =
            zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0) << entry.name;
        if (entry.symbolicLink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

inline std::string containerXML(const std::string& packagePath) {
    return "<?xml version=\"1.0\"?><container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
           "<rootfile full-path=\"" +
           packagePath +
           "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// A package document whose elements all carry the "opf:" prefix.
inline std::string packageXML(const std::string& title,
                              const std::vector<std::pair<std::string, std::string>>& items,
                              const std::vector<std::string>& spine,
                              const std::string& mediaType = "application/xhtml+xml") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                      "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"3.0\">"
                      "<opf:metadata>";
    if (!title.empty()) xml += "<dc:title>" + title + "</dc:title>";
    xml += "</opf:metadata><opf:manifest>";
    for (const auto& [id, href] : items) {
        xml += "<opf:item id=\"" + id + "\" href=\"" + href + "\"";
        if (!mediaType.empty()) xml += " media-type=\"" + mediaType + "\"";
        xml += "/>";
    }
    xml += "</opf:manifest><opf:spine>";
    for (const auto& idref : spine)
        xml += "<opf:itemref idref=\"" + idref + "\"/>";
    return xml + "</opf:spine></opf:package>";
}

inline std::string chapter(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
           "<head><title>chapter</title></head><body>" +
           body + "</body></html>";
}

} // namespace quillora::test
