#pragma once
// The document templates of the window program: one per document type,
// with its resource number, the classes that make it up and its document
// string (fields separated by "\n": window title, document name, name for
// a new document, filter name, filter extension, file type id, file type
// name).  Each document type's own code fills it in; until then its
// template is registered without one, and opening it says so.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::assistant {

struct DocTemplate {
    std::uint32_t resource;
    const char* document;
    const char* frame;
    const char* view;
    const char* strings;

    // Field i of the document string (empty when it has fewer).
    std::string field(std::size_t i) const;
    std::string document_name() const { return field(1); }
    std::string filter_name() const { return field(3); }
    std::string extension() const { return field(4); }  // ".vme"; empty: no files
};

inline constexpr std::uint32_t kMasterTemplate = 128;
inline constexpr std::uint32_t kLogTemplate = 161;

const std::array<DocTemplate, 10>& doc_templates();
const DocTemplate* find_template(std::uint32_t resource);
// The template whose extension the file name has (ignoring case).
const DocTemplate* template_for_file(std::string_view file_name);

// The main window's string: its title and the application's name.
inline constexpr std::string_view kMainWindowStrings =
    "VME Operations Assistant\nHelmcraft\nVME interface viewer\n\n\n\nVME interface viewer\n";
inline constexpr std::string_view kMainWindowTitle = "VME Operations Assistant";

}  // namespace tarnwick::assistant
