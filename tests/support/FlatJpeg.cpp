/*
 * Compresses a picture in which every sample is 128 into an in-memory JPEG with libjpeg, varying
 * its colour components, luma sampling, scan layout and entropy coding, and optionally repeating
 * its final scan. The scan options either leave libjpeg's own scans, use its simple progression,
 * or pass a script built here. withLastScanRepeated then copies the last scan in the finished
 * bytes just before the end marker.
 */
#include "FlatJpeg.h"

#include <cstdio>  // before jpeglib.h, which names FILE
#include <jpeglib.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace lumra::testing {

namespace {

// Successive approximation of every coefficient of each component, from
// the highest point transform libjpeg takes (10) down to a bit at a time:
// first the DC, then each AC coefficient in a band of its own.
std::vector<jpeg_scan_info> everyBitScript(int components) {
    // The point transform the first scan of each coefficient starts from.
    constexpr int kHighestBit = 10;
    std::vector<jpeg_scan_info> script;
    const auto add = [&](int component, int coefficient, int ah, int al) {
        script.push_back({.comps_in_scan = 1,
                          .component_index = {component},
                          .Ss = coefficient,
                          .Se = coefficient,
                          .Ah = ah,
                          .Al = al});
    };
    // Eleven scans per coefficient, 64 coefficients per component: a three-component picture gets
    // 3 × 64 × 11 = 2112 scans.
    for (int component = 0; component < components; ++component) {
        for (int coefficient = 0; coefficient < 64; ++coefficient) {
            add(component, coefficient, 0, kHighestBit);
            for (int bit = kHighestBit - 1; bit >= 0; --bit) {
                add(component, coefficient, bit + 1, bit);
            }
        }
    }
    return script;
}

// `jpeg` with its last scan (its header and data, up to the end of the
// image) written `times` more.
std::string withLastScanRepeated(const std::string& jpeg, int times) {
    // rfind finds the last scan header; the end is taken as the final two bytes, the end-of-image
    // marker. With times 2 the result is everything before the end marker, the scan twice more,
    // then the end marker.
    const size_t lastScan = jpeg.rfind("\xFF\xDA");
    const size_t end = jpeg.size() - 2;
    if (times <= 0 || lastScan == std::string::npos) {
        return jpeg;
    }
    const std::string scan = jpeg.substr(lastScan, end - lastScan);
    std::string repeated = jpeg.substr(0, end);
    repeated.reserve(jpeg.size() + scan.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) {
        repeated += scan;
    }
    return repeated + jpeg.substr(end);
}

} // namespace

std::string FlatJpeg::bytes() const {
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* written = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &written, &size);
    const bool grey = chroma == Chroma::None;
    compress.image_width = static_cast<JDIMENSION>(width);
    compress.image_height = static_cast<JDIMENSION>(height);
    compress.input_components = grey ? 1 : 3;
    compress.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 85, TRUE);
    // Quarter gives luma 2×2 sampling; any other choice sets 1×1, overriding what
    // jpeg_set_defaults chose.
    const int lumaSampling = chroma == Chroma::Quarter ? 2 : 1;
    compress.comp_info[0].h_samp_factor = lumaSampling;
    compress.comp_info[0].v_samp_factor = lumaSampling;
    std::vector<jpeg_scan_info> script;
    if (scans == Scans::Progressive) {
        // libjpeg sets its own script here, so `script` stays empty and does not overwrite it.
        jpeg_simple_progression(&compress);
    } else if (scans == Scans::OnePerComponent) {
        for (int i = 0; i < compress.num_components; ++i) {
            script.push_back({.comps_in_scan = 1, .component_index = {i}, .Ss = 0, .Se = 63, .Ah = 0, .Al = 0});
        }
    } else if (scans == Scans::EveryBit) {
        script = everyBitScript(compress.num_components);
    } else if (scans == Scans::DcOnly) {
        // One scan of the DC band alone, holding every component.
        jpeg_scan_info dc{.comps_in_scan = compress.num_components, .Ss = 0, .Se = 0, .Ah = 0, .Al = 0};
        for (int i = 0; i < compress.num_components; ++i) {
            dc.component_index[i] = i;
        }
        script.push_back(dc);
    }
    compress.arith_code = arithmetic ? TRUE : FALSE;
    if (!script.empty()) {
        // libjpeg keeps this pointer, so `script` has to live until compression finishes, as it
        // does here.
        compress.scan_info = script.data();
        compress.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&compress, TRUE);
    // One row of 128s is written for every scanline.
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * static_cast<size_t>(compress.input_components), 128);
    JSAMPROW rows[1] = {row.data()};
    while (compress.next_scanline < compress.image_height) {
        jpeg_write_scanlines(&compress, rows, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    // jpeg_mem_dest allocated the buffer with malloc; it is freed only after the return value has
    // been copied out of it.
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(written, &std::free);
    return withLastScanRepeated(std::string(reinterpret_cast<const char*>(written), size), repeatedScans);
}

} // namespace lumra::testing
