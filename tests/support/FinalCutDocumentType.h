#pragma once

// Final Cut Pro's document type for FCPXML 1.10, as far as the documents that
// the panel hands to Final Cut Pro use it (clip ranges and assemblies: the
// resources, the library's event and project, the spine's clips, compound
// clips and notes), with each element's content in Final Cut Pro's order;
// Final Cut Pro refuses to import a document that breaks it. Elements the
// panel never writes are left out, so a document holding one fails here too.
// libxml2 validates; only tests that link libxml2 include it.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace lumra::testing {

inline constexpr std::string_view kFinalCutDocumentType = R"(
<!ENTITY % time "CDATA">
<!ENTITY % clipItem "asset-clip | ref-clip | gap">

<!ELEMENT fcpxml (resources?, (library | event*))>
<!ATTLIST fcpxml version CDATA #FIXED "1.10">

<!ELEMENT resources (asset | format | media)*>

<!ELEMENT format EMPTY>
<!ATTLIST format
    id ID #REQUIRED
    name CDATA #IMPLIED
    frameDuration %time; #IMPLIED
    fieldOrder CDATA #IMPLIED
    width CDATA #IMPLIED
    height CDATA #IMPLIED
    colorSpace CDATA #IMPLIED>

<!ELEMENT asset (media-rep+)>
<!ATTLIST asset
    id ID #REQUIRED
    name CDATA #IMPLIED
    uid CDATA #IMPLIED
    start %time; #IMPLIED
    duration %time; #IMPLIED
    hasVideo CDATA #IMPLIED
    format IDREF #IMPLIED
    hasAudio CDATA #IMPLIED
    videoSources CDATA #IMPLIED
    audioSources CDATA #IMPLIED
    audioChannels CDATA #IMPLIED
    audioRate CDATA #IMPLIED>

<!ELEMENT media-rep EMPTY>
<!ATTLIST media-rep
    kind (original-media | proxy-media) "original-media"
    sig CDATA #IMPLIED
    src CDATA #REQUIRED
    suggestedFilename CDATA #IMPLIED>

<!ELEMENT media (sequence)?>
<!ATTLIST media
    id ID #REQUIRED
    name CDATA #IMPLIED
    uid CDATA #IMPLIED
    modDate CDATA #IMPLIED>

<!ELEMENT library (event)*>
<!ATTLIST library location CDATA #IMPLIED>

<!ELEMENT event (asset-clip | ref-clip | project)*>
<!ATTLIST event
    name CDATA #IMPLIED
    uid CDATA #IMPLIED>

<!ELEMENT project (sequence)>
<!ATTLIST project
    name CDATA #IMPLIED
    uid CDATA #IMPLIED
    id ID #IMPLIED
    modDate CDATA #IMPLIED>

<!ELEMENT sequence (note?, spine)>
<!ATTLIST sequence
    format IDREF #REQUIRED
    duration %time; #IMPLIED
    tcStart %time; #IMPLIED
    tcFormat (DF | NDF) #IMPLIED
    audioLayout (mono | stereo | surround) #IMPLIED
    audioRate (32k | 44.1k | 48k | 88.2k | 96k | 176.4k | 192k) #IMPLIED
    renderFormat CDATA #IMPLIED
    keywords CDATA #IMPLIED>

<!ELEMENT spine (%clipItem;)*>
<!ATTLIST spine
    lane CDATA #IMPLIED
    offset %time; #IMPLIED
    name CDATA #IMPLIED
    format IDREF #IMPLIED>

<!-- A clip holds at most one note, before anything else. -->
<!ELEMENT asset-clip (note?, conform-rate?, (asset-clip | ref-clip | spine)*)>
<!ATTLIST asset-clip
    ref IDREF #REQUIRED
    lane CDATA #IMPLIED
    offset %time; #IMPLIED
    name CDATA #IMPLIED
    start %time; #IMPLIED
    duration %time; #IMPLIED
    enabled (0 | 1) "1"
    srcEnable (all | audio | video) "all"
    audioStart %time; #IMPLIED
    audioDuration %time; #IMPLIED
    format IDREF #IMPLIED
    tcStart %time; #IMPLIED
    tcFormat (DF | NDF) #IMPLIED
    modDate CDATA #IMPLIED
    audioRole CDATA #IMPLIED
    videoRole CDATA #IMPLIED>

<!ELEMENT ref-clip (note?, conform-rate?, (asset-clip | ref-clip | spine)*)>
<!ATTLIST ref-clip
    ref IDREF #REQUIRED
    lane CDATA #IMPLIED
    offset %time; #IMPLIED
    name CDATA #IMPLIED
    start %time; #IMPLIED
    duration %time; #REQUIRED
    enabled (0 | 1) "1"
    srcEnable (all | audio | video) "all"
    audioStart %time; #IMPLIED
    audioDuration %time; #IMPLIED
    useAudioSubroles (0 | 1) "0"
    modDate CDATA #IMPLIED>

<!ELEMENT gap (note?)>
<!ATTLIST gap
    name CDATA #IMPLIED
    offset %time; #IMPLIED
    start %time; #IMPLIED
    duration %time; #REQUIRED
    enabled (0 | 1) "1">

<!ELEMENT conform-rate EMPTY>
<!ATTLIST conform-rate
    scaleEnabled (0 | 1) "1"
    srcFrameRate (23.98 | 24 | 25 | 29.97 | 30 | 47.95 | 48 | 50 | 59.94 | 60) #IMPLIED
    frameSampling (floor | nearest-neighbor | frame-blending | optical-flow-classic | optical-flow) "floor">

<!ELEMENT note (#PCDATA)>
)";

namespace detail {

inline void collectValidityMessage(void* context, const char* format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    static_cast<std::string*>(context)->append(line);
}

} // namespace detail

// What makes `text` break Final Cut Pro's document type, as libxml2 words
// it; empty when the document is valid. A text that is not XML, or nothing
// to validate, says so.
inline std::string finalCutDocumentTypeErrors(std::string_view text) {
    xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) {
        return "not well-formed XML";
    }
    xmlParserInputBufferPtr input = xmlParserInputBufferCreateMem(
        kFinalCutDocumentType.data(), static_cast<int>(kFinalCutDocumentType.size()), XML_CHAR_ENCODING_UTF8);
    xmlDtdPtr documentType = input != nullptr ? xmlIOParseDTD(nullptr, input, XML_CHAR_ENCODING_UTF8) : nullptr;
    if (documentType == nullptr) {
        xmlFreeDoc(document);
        return "the document type did not parse";
    }
    std::string errors;
    xmlValidCtxtPtr validation = xmlNewValidCtxt();
    validation->userData = &errors;
    validation->error = detail::collectValidityMessage;
    validation->warning = detail::collectValidityMessage;
    if (xmlValidateDtd(validation, document, documentType) == 0 && errors.empty()) {
        errors = "invalid";
    }
    xmlFreeValidCtxt(validation);
    xmlFreeDtd(documentType);
    xmlFreeDoc(document);
    return errors;
}

} // namespace lumra::testing
