/*
 * Reads a project file through FinalCutDocumentFile, refusing oversized ones, and wraps the data
 * read and its modification time in an FCPXMLCutContext.
 */
#include "documents/impl/ProjectFile.h"

#include "documents/FinalCutDocumentFile.h"

namespace lumra {

FCPXMLCutContext readProjectFile(const std::filesystem::path& file) {
    const FinalCutDocumentFile read =
        FinalCutDocumentFile::read(file, FCPXMLCutContext::invalid(), FinalCutDocumentFile::Oversized::Refuse);
    return FCPXMLCutContext(read.data, read.modified);
}

} // namespace lumra
