#pragma once

#include <string_view>

namespace lumra::fuzz {

// Reads `document`, which a reader hands on to Final Cut Pro or to another
// reader, with a second parser of its own (libxml2, with the attribute
// defaults of a document type definition applied and nothing fetched) and
// with the panel's strict reader, and stops the run with a report when
// libxml2 refuses it, finds a document type declaration with content or an
// external entity in it, or either reads an element's name, its attributes
// or its text differently from the other. `what` names the document in the
// report.
void expectSameReading(std::string_view document, const char* what);

} // namespace lumra::fuzz
